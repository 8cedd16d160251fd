/*
 * Checks how packet headers are decoded and encoded, and which bytes of a frame count towards its
 * packet hash and link id. The H1 header has 19 bytes; H2 adds a 16-byte transport id. Frames from
 * the test helpers are decoded, written back and compared byte for byte. The hash tests then vary
 * one part at a time, since a relayed packet must keep its hash and a link request its id.
 */
#include "nimbor/gateway/header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::flags;
using test::h1_frame;
using test::h2_frame;

// Two different fills, so that a decoder mixing up destination and transport id would be caught.
const Bytes kDest(16, 0xD5);
const Bytes kTransport(16, 0x7A);

struct LengthCase {
  std::string name;
  std::uint8_t flags_byte;
  std::size_t length;
  bool decodes;
};

class HeaderLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HeaderLength, DecodesExactlyFromItsFullLength) {
  const auto& c = GetParam();
  Bytes frame(c.length, 0x00);
  // The empty case has no first byte to write. In the others the rest stays zero, as only the
  // flags byte and the length decide the outcome.
  if (!frame.empty()) frame[0] = c.flags_byte;
  const auto header = decode_header(frame);
  // Must stop on a mismatch, because the lines below read either the error or the value.
  ASSERT_EQ(header.has_value(), c.decodes);
  if (!c.decodes) {
    EXPECT_EQ(header.error(), WireError::Truncated);
    return;
  }
  EXPECT_EQ(header->header_len, c.length);  // every case that decodes has an empty payload
}

// H1 needs 19 bytes: flags, hops, 16 of destination and context. Flag 0x40 selects H2, which needs
// 35, so the same 19 bytes are then too short. Each limit is tried at its exact length and one
// byte below.
INSTANTIATE_TEST_SUITE_P(Frames, HeaderLength,
                         ::testing::Values(LengthCase{"empty", 0x00, 0, false}, LengthCase{"one_byte", 0x00, 1, false},
                                           LengthCase{"h1_18", 0x00, 18, false}, LengthCase{"h1_19", 0x00, 19, true},
                                           LengthCase{"h2_19", 0x40, 19, false}, LengthCase{"h2_34", 0x40, 34, false},
                                           LengthCase{"h2_35", 0x40, 35, true}),
                         [](const auto& tc) { return tc.param.name; });

TEST(Header, EveryFlagBitLandsInItsField) {
  // 0xFF sets all single flags and puts both two-bit fields at 3, which is Link for the
  // destination and Proof for the packet.
  const Bytes all = h2_frame(0xFF, 9, kTransport, kDest, 0xAB, Bytes{1, 2});
  const auto header = decode_header(all);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->ifac);
  EXPECT_EQ(header->header_type, HeaderType::H2);
  EXPECT_TRUE(header->context_flag);
  EXPECT_TRUE(header->transport);
  EXPECT_EQ(header->destination_type, DestinationType::Link);
  EXPECT_EQ(header->packet_type, PacketType::Proof);
  EXPECT_EQ(header->hops, 9);
  ASSERT_TRUE(header->transport_id);
  EXPECT_EQ(Bytes(header->transport_id->begin(), header->transport_id->end()), kTransport);
  EXPECT_EQ(Bytes(header->destination.begin(), header->destination.end()), kDest);
  EXPECT_EQ(header->context, 0xAB);
  // The length stops before the payload: 35, though the frame has 37 bytes.
  EXPECT_EQ(header->header_len, kH2HeaderLen);

  // The transport flag without H2 is legal and carries no transport id.
  const auto h1 = decode_header(h1_frame(0x10, 0, kDest, 0, {}));
  ASSERT_TRUE(h1);
  EXPECT_TRUE(h1->transport);
  EXPECT_EQ(h1->header_type, HeaderType::H1);
  EXPECT_FALSE(h1->transport_id);
}

TEST(Header, DecodeThenEncodeGivesTheSameBytes) {
  std::vector<Bytes> frames;
  for (int f = 0; f < 256; ++f) {
    const auto byte = static_cast<std::uint8_t>(f);
    // Bit 0x40 must agree with the layout built, or the decoder would look for the destination in
    // the wrong place. The hops value wraps at 256: flags 40 gives 280 and so 24.
    frames.push_back((byte & 0x40) ? h2_frame(byte, static_cast<std::uint8_t>(f * 7), kTransport, kDest, 0x33, {})
                                   : h1_frame(byte, static_cast<std::uint8_t>(f * 7), kDest, 0x33, {}));
  }
  for (const Bytes& frame : frames) {
    const auto header = decode_header(frame);
    ASSERT_TRUE(header);
    Bytes out;
    ASSERT_TRUE(encode_header(*header, out));
    EXPECT_EQ(out, frame) << "flags " << int(frame[0]);
  }
}

TEST(Header, EncodingFollowsTheHeaderTypeNotTheTransportId) {
  // A new header is of type H1, so the transport id set below is left out of the 19 bytes written.
  PacketHeader header;
  header.destination = {};
  header.transport_id = Hash16{};
  Bytes h1;
  ASSERT_TRUE(encode_header(header, h1));
  EXPECT_EQ(h1.size(), kH1HeaderLen);

  // The reverse case: H2 has to write an id, and without one encoding fails instead of filling the
  // gap.
  header.header_type = HeaderType::H2;
  header.transport_id.reset();
  Bytes h2;
  const auto failed = encode_header(header, h2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), WireError::InvalidValue);
}

TEST(Header, BuildPacketIsAPlainH1Header) {
  const Bytes empty = build_packet(Hash16{}, DestinationType::Plain, PacketType::Data, 7, {});
  EXPECT_EQ(empty, h1_frame(flags(false, false, false, false, 2, 0), 0, Bytes(16, 0), 7, {}));
  const Bytes payload{1, 2, 3};
  const Bytes packet = build_packet(Hash16{}, DestinationType::Link, PacketType::Proof, 0xFF, payload);
  // 0x0F is destination type 3 in bits 2 and 3 with packet type 3 in bits 0 and 1.
  EXPECT_EQ(packet, h1_frame(0x0F, 0, Bytes(16, 0), 0xFF, payload));
  // Equal capacity and size show that the buffer was allocated at its exact length.
  EXPECT_EQ(packet.capacity(), packet.size());
}

TEST(PacketHash, RelayingDoesNotChangeIt) {
  const Bytes payload{9, 8, 7, 6};
  const Bytes plain = h1_frame(0x01, 0, kDest, 0, payload);
  const Hash32 hash = packet_hash(plain);
  EXPECT_EQ(hash, test::hash_of_frame(plain));
  // Hops, header type, transport id and the ifac, context and transport flags are all outside the hash.
  for (const Bytes& variant :
       {h1_frame(0x01, 5, kDest, 0, payload), h1_frame(0xB1, 0, kDest, 0, payload),
        h2_frame(0x11, 3, kTransport, kDest, 0, payload), h2_frame(0x31, 200, Bytes(16, 0x01), kDest, 0, payload)}) {
    // Of the flags byte only the low four bits count: 0xB1, 0x11 and 0x31 all reduce to 0x01, the
    // value in the plain frame.
    EXPECT_EQ(hashable_part(variant), hashable_part(plain));
    EXPECT_EQ(packet_hash(variant), hash);
  }
  // The types, destination, context and payload are inside it.
  EXPECT_NE(packet_hash(h1_frame(0x02, 0, kDest, 0, payload)), hash);
  EXPECT_NE(packet_hash(h1_frame(0x01, 0, kTransport, 0, payload)), hash);
  EXPECT_NE(packet_hash(h1_frame(0x01, 0, kDest, 1, payload)), hash);
  EXPECT_NE(packet_hash(h1_frame(0x01, 0, kDest, 0, Bytes{9, 8, 7})), hash);
}

TEST(PacketHash, ShortFramesStillHash) {
  EXPECT_EQ(hashable_part(Bytes{}), Bytes{});
  // The mask applies even when there is nothing after the flags: 0xF7 becomes 0x07.
  EXPECT_EQ(hashable_part(Bytes{0xF7}), Bytes{0x07});
  // For H2 the flags, the hops and 16 bytes of transport id are passed over, 18 in all. Only 4 are
  // here, so just the masked first byte is left.
  EXPECT_EQ(hashable_part(Bytes{0x4F, 1, 2, 3}), Bytes{0x0F});  // shorter than the H2 skip
  EXPECT_EQ(packet_hash(Bytes{}), crypto::sha256(Bytes{}));
  // The hash is taken over the pieces where they lie; it is the hash of the part they make.
  for (const Bytes& frame : {Bytes{0xF7}, Bytes{0x4F, 1, 2, 3}, Bytes{0x01, 9, 5}}) {
    // In the last frame the hops byte 9 drops out, leaving 0x01 and 5 to be hashed.
    EXPECT_EQ(packet_hash(frame), crypto::sha256(hashable_part(frame)));
  }
}

TEST(LinkId, OnlyTheKeysOfTheRequestCount) {
  Bytes keys(64);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::uint8_t>(i);
  Bytes with_mtu = keys;
  // The tails differ in length as well as content, 3 bytes here and 4 below, so neither may reach
  // the id.
  with_mtu.insert(with_mtu.end(), {0x20, 0x20, 0x00});
  Bytes other_tail = keys;
  other_tail.insert(other_tail.end(), {0x21, 0x00, 0x00, 0x55});

  const LinkId id = link_id_from_request(h1_frame(0x02, 0, kDest, 0, keys));
  EXPECT_EQ(link_id_from_request(h1_frame(0x02, 0, kDest, 0, with_mtu)), id);
  EXPECT_EQ(link_id_from_request(h1_frame(0x02, 4, kDest, 0, other_tail)), id);
  EXPECT_EQ(link_id_from_request(h2_frame(0x02, 1, kTransport, kDest, 0, with_mtu)), id);
  // With exactly 64 bytes of keys nothing is cut off, so the id is the first 16 bytes of the plain
  // packet hash.
  EXPECT_EQ(id, LinkId(test::first16_of_sha256(hashable_part(h1_frame(0x02, 0, kDest, 0, keys)))));

  // Byte 63 is the last one that counts. One flipped bit there must change the id, which fixes the
  // cut at 64 and no earlier.
  keys[63] ^= 1;
  EXPECT_NE(link_id_from_request(h1_frame(0x02, 0, kDest, 0, keys)), id);
  // An empty request does not fail; its id comes from the hash of no bytes.
  EXPECT_EQ(link_id_from_request(Bytes{}), LinkId(test::first16_of_sha256(Bytes{})));
}

}  // namespace
}  // namespace nimbor::gateway
