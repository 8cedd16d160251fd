/*
 * Converts between frames and PacketHeader, and derives the hashes by which packets and links are
 * known. An H1 header is 19 bytes: flags, hops, a 16-byte destination and a context byte; H2 puts
 * a 16-byte transport id after the hops, making 35. The hashes cover only the low four flag bits
 * and what follows the hops and transport id, so a packet keeps its hash whichever header form
 * carries it.
 */
#include "nimbor/gateway/header.hpp"

#include <algorithm>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::gateway {

namespace {

constexpr std::uint8_t kIfacBit = 0x80;
constexpr std::uint8_t kH2Bit = 0x40;
constexpr std::uint8_t kContextFlagBit = 0x20;
constexpr std::uint8_t kTransportBit = 0x10;
constexpr std::size_t kLinkKeysLen = 64;

// The caller must have checked that 16 bytes follow the offset; nothing is checked here.
Hash16 read16(ByteView bytes, std::size_t offset) {
  Hash16 out;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return out;
}

// The hashable part of a non-empty frame: its two type fields, then what follows the hops and transport id.
struct HashablePieces {
  // Held by value because masking makes a byte that is not in the frame, whereas rest is a view
  // and is valid only as long as the frame's bytes.
  std::uint8_t types;
  ByteView rest;
};

HashablePieces hashable_pieces(ByteView frame) {
  const std::size_t skip = (frame[0] & kH2Bit) ? 18 : 2;
  // The mask drops the four upper flags: an H2 frame starting 0x50 and an H1 frame starting 0x00
  // both contribute 0x00. A frame that ends within the skipped bytes yields an empty rest, not an
  // out-of-range subspan.
  return {static_cast<std::uint8_t>(frame[0] & 0x0F), frame.size() > skip ? frame.subspan(skip) : ByteView()};
}

// Hashed where the pieces lie: every packet sent or proven is hashed, and a joined copy cost an allocation.
Hash32 hash_of(const HashablePieces& pieces) {
  return crypto::sha256({ByteView(&pieces.types, 1), pieces.rest});
}

}  // namespace

Result<PacketHeader, WireError> decode_header(ByteView frame) {
  // Enough for the flags and hops only; the length for the chosen header form is checked below,
  // before its fields are read.
  if (frame.size() < 2) return unexpected(WireError::Truncated);
  const std::uint8_t flags = frame[0];
  PacketHeader header;
  header.ifac = (flags & kIfacBit) != 0;
  header.header_type = (flags & kH2Bit) ? HeaderType::H2 : HeaderType::H1;
  header.context_flag = (flags & kContextFlagBit) != 0;
  header.transport = (flags & kTransportBit) != 0;
  // Two bits each, so both values lie in 0 to 3. Flags 0x0E give destination type 3 and packet
  // type 2.
  header.destination_type = static_cast<DestinationType>((flags >> 2) & 0x03);
  header.packet_type = static_cast<PacketType>(flags & 0x03);
  header.hops = frame[1];
  std::size_t destination_at = 2;
  if (header.header_type == HeaderType::H2) {
    if (frame.size() < kH2HeaderLen) return unexpected(WireError::Truncated);
    header.transport_id = read16(frame, 2);
    destination_at = 18;
    header.header_len = kH2HeaderLen;
  } else {
    if (frame.size() < kH1HeaderLen) return unexpected(WireError::Truncated);
    header.header_len = kH1HeaderLen;
  }
  header.destination = read16(frame, destination_at);
  header.context = frame[destination_at + 16];
  return header;
}

// Appends to whatever out already holds. An H2 header without a transport id is refused after the
// flags and hops have been appended, so out is not restored on failure.
Result<void, WireError> encode_header(const PacketHeader& header, Bytes& out) {
  const bool h2 = header.header_type == HeaderType::H2;
  out.push_back(static_cast<std::uint8_t>(
      (header.ifac ? kIfacBit : 0) | (h2 ? kH2Bit : 0) | (header.context_flag ? kContextFlagBit : 0) |
      (header.transport ? kTransportBit : 0) | static_cast<std::uint8_t>(header.destination_type) << 2 |
      static_cast<std::uint8_t>(header.packet_type)));
  out.push_back(header.hops);
  if (h2) {
    if (!header.transport_id) return unexpected(WireError::InvalidValue);
    out.insert(out.end(), header.transport_id->begin(), header.transport_id->end());
  }
  out.insert(out.end(), header.destination.begin(), header.destination.end());
  out.push_back(header.context);
  return {};
}

Hash16 first16(const Hash32& full) {
  Hash16 out;
  std::copy_n(full.begin(), out.size(), out.begin());
  return out;
}

Bytes build_packet(const Hash16& destination, DestinationType destination_type, PacketType packet_type,
                   std::uint8_t context, ByteView payload) {
  PacketHeader header;
  header.destination_type = destination_type;
  header.packet_type = packet_type;
  header.destination = destination;
  header.context = context;
  Bytes packet;
  packet.reserve(kH1HeaderLen + payload.size());
  // Encoding fails only for H2 without a transport id, which a header built here does not ask for.
  if (!encode_header(header, packet)) fatal("H1 header always encodes");
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// The same bytes that packet_hash digests, joined into one buffer.
Bytes hashable_part(ByteView frame) {
  if (frame.empty()) return {};
  const HashablePieces pieces = hashable_pieces(frame);
  Bytes part;
  part.reserve(1 + pieces.rest.size());
  part.push_back(pieces.types);
  part.insert(part.end(), pieces.rest.begin(), pieces.rest.end());
  return part;
}

Hash32 packet_hash(ByteView frame) {
  // An empty frame has no flag byte to mask, so it is hashed as it is.
  if (frame.empty()) return crypto::sha256(frame);
  return hash_of(hashable_pieces(frame));
}

Hash16 truncated_packet_hash(ByteView frame) {
  return first16(packet_hash(frame));
}

LinkId link_id_from_request(ByteView request_frame) {
  if (request_frame.empty()) return LinkId(truncated_hash(request_frame));
  HashablePieces pieces = hashable_pieces(request_frame);
  // The payload is measured from the full header, while pieces.rest still includes the destination
  // and context. An H1 request with 67 payload bytes has a rest of 84; the surplus 3 come off its
  // end, leaving 16 + 1 + 64 = 81.
  const std::size_t header_len = (request_frame[0] & kH2Bit) ? kH2HeaderLen : kH1HeaderLen;
  const std::size_t payload_len = request_frame.size() > header_len ? request_frame.size() - header_len : 0;
  // Only the two public keys identify a link; the MTU bytes and anything after them may differ.
  if (payload_len > kLinkKeysLen) pieces.rest = pieces.rest.first(pieces.rest.size() - (payload_len - kLinkKeysLen));
  return LinkId(first16(hash_of(pieces)));
}

Hash16 truncated_hash(ByteView bytes) {
  return first16(crypto::sha256(bytes));
}

}  // namespace nimbor::gateway
