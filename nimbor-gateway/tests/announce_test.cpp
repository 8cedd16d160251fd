/*
 * Checks how announces are laid out, encoded, built and validated, using frames from the test
 * factory and from build_announce(). Decoding only splits the payload by its length and the
 * context flag, so a tampered payload still decodes; validate_announce() then compares it with the
 * destination and checks the signature. For that reason the tests assert the two steps separately,
 * and expect a particular error from the second.
 */
#include "nimbor/gateway/announce.hpp"

#include <gtest/gtest.h>

#include "nimbor/gateway/header.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

// Members initialise in declaration order: the identity draws on random, and the destination needs
// both the name and the identity, so the order must stay.
struct Fixture {
  crypto::ScriptedRandom random;
  Identity identity = identity_generate(random);
  DestinationName name{"copy", {"receive"}};
  DestinationHash destination = destination_hash(name_hash(name), private_identity_hash(identity));
};

// Fits only frames with the short H1 header. The result is a view into the frame, which must
// outlive it.
ByteView payload_of(const Bytes& frame) {
  return ByteView(frame).subspan(kH1HeaderLen);
}

TEST(Announce, LengthsAndTheContextFlagDecideTheLayout) {
  Fixture f;
  const Bytes plain = test::announce_frame(f.identity, f.name);
  ASSERT_EQ(payload_of(plain).size(), kAnnounceMinLen);
  EXPECT_FALSE(decode_announce(payload_of(plain).first(kAnnounceMinLen - 1), false));
  auto decoded = decode_announce(payload_of(plain), false);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->ratchet);
  EXPECT_TRUE(decoded->app_data.empty());
  EXPECT_EQ(decoded->identity, f.identity.public_identity());
  EXPECT_TRUE(validate_announce(*decoded, f.destination));

  test::AnnounceFields fields;
  fields.ratchet = std::array<std::uint8_t, 32>{};
  fields.ratchet->fill(0x42);
  const Bytes ratcheted = test::announce_frame(f.identity, f.name, fields);
  ASSERT_EQ(payload_of(ratcheted).size(), kAnnounceMinLenWithRatchet);
  // Still 31 bytes longer than the plain minimum, so the refusal shows that the flag, not the
  // length alone, picks the limit.
  const auto short_one = decode_announce(payload_of(ratcheted).first(kAnnounceMinLenWithRatchet - 1), true);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), GatewayError::truncated());
  decoded = decode_announce(payload_of(ratcheted), true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ratchet, fields.ratchet);
  EXPECT_TRUE(validate_announce(*decoded, f.destination));

  // Read without the flag, the ratchet's 32 bytes shift into the signature and the application data.
  decoded = decode_announce(payload_of(ratcheted), false);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->ratchet);
  EXPECT_EQ(decoded->app_data.size(), 32u);
  // The keys and the name hash lie before the ratchet and are still read correctly, so the address
  // matches and the failure comes from the signature.
  EXPECT_EQ(validate_announce(*decoded, f.destination).error(), GatewayError::bad_signature());
}

TEST(Announce, EncodeIsTheInverseOfDecode) {
  Fixture f;
  test::AnnounceFields fields;
  // Both optional parts are present, so the encoder has to put the ratchet before the signature
  // and the application data after it.
  fields.ratchet = std::array<std::uint8_t, 32>{7};
  fields.app_data = {1, 2, 3};
  const Bytes frame = test::announce_frame(f.identity, f.name, fields);
  const auto decoded = decode_announce(payload_of(frame), true);
  ASSERT_TRUE(decoded);
  Bytes out;
  encode_announce(*decoded, out);
  EXPECT_EQ(out, Bytes(payload_of(frame).begin(), payload_of(frame).end()));
}

// Each field of the payload, flipped: an address field fails before the signature is looked at.
struct Tamper {
  std::string name;
  std::size_t offset;
  GatewayError error;
};

class AnnounceTamper : public ::testing::TestWithParam<Tamper> {};

TEST_P(AnnounceTamper, IsRefused) {
  Fixture f;
  test::AnnounceFields fields;
  fields.ratchet = std::array<std::uint8_t, 32>{};
  fields.app_data = {5, 5, 5};
  Bytes frame = test::announce_frame(f.identity, f.name, fields);
  // One flipped bit changes no length, which is why decoding must still succeed below.
  frame[kH1HeaderLen + GetParam().offset] ^= 0x01;
  const auto decoded = decode_announce(payload_of(frame), true);
  ASSERT_TRUE(decoded);
  const auto result = validate_announce(*decoded, f.destination);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().error);
}

// With a ratchet the payload holds the two keys at 0..31 and 32..63, the name hash at 64..73, the
// random hash at 74..83, the ratchet at 84..115, the signature at 116..179 and the application
// data from 180. Each offset falls inside the field its case names; 181 is the second of the three
// application bytes.
INSTANTIATE_TEST_SUITE_P(Fields, AnnounceTamper,
                         ::testing::Values(Tamper{"x25519_key", 3, GatewayError::address_mismatch()},
                                           Tamper{"ed25519_key", 40, GatewayError::address_mismatch()},
                                           Tamper{"name_hash", 64, GatewayError::address_mismatch()},
                                           Tamper{"random_hash", 80, GatewayError::bad_signature()},
                                           Tamper{"ratchet", 90, GatewayError::bad_signature()},
                                           Tamper{"signature", 130, GatewayError::bad_signature()},
                                           Tamper{"app_data", 181, GatewayError::bad_signature()}),
                         [](const auto& tc) { return tc.param.name; });

TEST(Announce, RelayedHeadersKeepItValid) {
  Fixture f;
  test::AnnounceFields fields;
  fields.hops = 5;
  fields.transport_id = std::array<std::uint8_t, 16>{};
  const Bytes frame = test::announce_frame(f.identity, f.name, fields);
  const auto header = decode_header(frame);
  ASSERT_TRUE(header);
  // The payload offset comes from the decoded header, because a transport id makes the header
  // longer than payload_of() assumes.
  const auto decoded = decode_announce(ByteView(frame).subspan(header->header_len), header->context_flag);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(validate_announce(*decoded, DestinationHash(header->destination)));
}

TEST(Announce, BuildGivesAFreshlySignedPacket) {
  Fixture f;
  const Bytes app{0xAA, 0xBB};
  // Both calls draw from the same random source, so the second gets a different random hash
  // although its other inputs are equal.
  const Bytes first = build_announce(f.identity, f.name, std::nullopt, app, f.random);
  const Bytes second = build_announce(f.identity, f.name, std::nullopt, app, f.random);
  ASSERT_EQ(first.size(), kH1HeaderLen + kAnnounceMinLen + app.size());
  EXPECT_EQ(first[0], 0x01);
  EXPECT_EQ(first[1], 0x00);
  // The destination follows the flags byte and the hops byte, hence offset 2.
  EXPECT_TRUE(std::equal(f.destination.begin(), f.destination.end(), first.begin() + 2));
  for (const Bytes* packet : {&first, &second}) {
    const auto decoded = decode_announce(payload_of(*packet), false);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->app_data, app);
    EXPECT_TRUE(validate_announce(*decoded, f.destination));
  }
  // The random hash (payload bytes 74..83) and the signature (84..147) differ between two calls.
  EXPECT_NE(Bytes(first.begin() + 93, first.begin() + 103), Bytes(second.begin() + 93, second.begin() + 103));
  // Packet offsets are the payload's plus the 19 header bytes: 84 becomes 103, and the exclusive
  // end 148 becomes 167.
  EXPECT_NE(Bytes(first.begin() + 103, first.begin() + 167), Bytes(second.begin() + 103, second.begin() + 167));

  const crypto::X25519PublicKey ratchet{9};
  const Bytes with_ratchet = build_announce(f.identity, f.name, ratchet, app, f.random);
  // Against the 0x01 above, the ratchet adds bit 0x20, the context flag that tells the decoder to
  // expect it.
  EXPECT_EQ(with_ratchet[0], 0x21);
  const auto decoded = decode_announce(payload_of(with_ratchet), true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ratchet, ratchet);
  EXPECT_TRUE(validate_announce(*decoded, f.destination));
}

}  // namespace
}  // namespace nimbor::gateway
