#pragma once
// The packet header in front of every frame, and the hashes computed over packets. Pure functions over bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/fixed_bytes.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/error.hpp"

namespace nimbor::gateway {

// A link is named by the truncated hash of its request; distinct from destination hashes so they cannot mix.
struct LinkIdTag {};
using LinkId = crypto::FixedBytes<LinkIdTag, 16>;

using Hash16 = std::array<std::uint8_t, 16>;
using Hash32 = crypto::Sha256Digest;

enum class PacketType : std::uint8_t { Data = 0, Announce = 1, LinkRequest = 2, Proof = 3 };
enum class DestinationType : std::uint8_t { Single = 0, Group = 1, Plain = 2, Link = 3 };
enum class HeaderType : std::uint8_t { H1 = 0, H2 = 1 };

// The context byte values the engine gives a meaning to; every other value is legal on the wire.
namespace context {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t ResourcePart = 1;
inline constexpr std::uint8_t ResourceAdvertisement = 2;
inline constexpr std::uint8_t ResourceRequest = 3;
inline constexpr std::uint8_t HashmapUpdate = 4;
inline constexpr std::uint8_t ResourceProof = 5;
inline constexpr std::uint8_t Request = 9;
inline constexpr std::uint8_t Response = 10;
inline constexpr std::uint8_t Channel = 14;
inline constexpr std::uint8_t Pipe = 240;
inline constexpr std::uint8_t Keepalive = 250;
inline constexpr std::uint8_t LinkIdentify = 251;
inline constexpr std::uint8_t LinkClose = 252;
inline constexpr std::uint8_t LinkRtt = 254;
inline constexpr std::uint8_t LinkProof = 255;
}  // namespace context

inline constexpr std::size_t kH1HeaderLen = 19;
inline constexpr std::size_t kH2HeaderLen = 35;

struct PacketHeader {
  bool ifac = false;
  HeaderType header_type = HeaderType::H1;
  bool context_flag = false;
  bool transport = false;
  std::optional<Hash16> transport_id;
  DestinationType destination_type = DestinationType::Single;
  PacketType packet_type = PacketType::Data;
  std::uint8_t hops = 0;
  Hash16 destination{};
  std::uint8_t context = 0;
  // Set by the decoder; the encoder writes 19 or 35 bytes from the header type alone.
  std::size_t header_len = kH1HeaderLen;

  friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

Result<PacketHeader, WireError> decode_header(ByteView frame);
Result<void, WireError> encode_header(const PacketHeader& header, Bytes& out);

// An H1 packet with no flag set besides the two types, hops 0; allocated once at its final size.
Bytes build_packet(const Hash16& destination, DestinationType destination_type, PacketType packet_type,
                   std::uint8_t context, ByteView payload);

// The part of a frame that relaying does not change: the two type fields, then everything from the destination on.
Bytes hashable_part(ByteView frame);
Hash32 packet_hash(ByteView frame);
Hash16 truncated_packet_hash(ByteView frame);
LinkId link_id_from_request(ByteView request_frame);
Hash16 truncated_hash(ByteView bytes);
// The first 16 bytes of a full hash: the truncated form under which receipts and routes are kept.
Hash16 first16(const Hash32& full);

// The hash of a received packet, taken when it is first asked for and kept for whoever asks next, so a packet
// that several readers name by its hash is hashed once, and one that none names not at all.
class ReceivedPacketHash {
 public:
  explicit ReceivedPacketHash(ByteView frame) : frame_(frame) {}
  const Hash32& full() const {
    if (!hash_) hash_ = packet_hash(frame_);
    return *hash_;
  }
  Hash16 truncated() const { return first16(full()); }

 private:
  ByteView frame_;
  mutable std::optional<Hash32> hash_;
};

}  // namespace nimbor::gateway
