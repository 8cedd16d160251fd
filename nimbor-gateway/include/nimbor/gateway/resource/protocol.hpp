#pragma once
// The messages of a resource transfer: the advertisement, the part request, the hashmap update and the proof.
// Pure encoders and decoders; every refusal of a decoder is `Truncated`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/error.hpp"
#include "nimbor/gateway/header.hpp"

namespace nimbor::gateway::resource {

inline constexpr std::size_t kMapHashLen = 4;
inline constexpr std::size_t kProofLen = 64;

// Four digest bytes held in a 32-bit value whose memory bytes are those bytes in digest order.
using MapHash = std::uint32_t;
using RandomHash = std::array<std::uint8_t, 4>;

MapHash map_hash_at(ByteView bytes, std::size_t index);
void append_map_hash(Bytes& out, MapHash hash);
// The 4-byte entries of `bytes`, whose length is a multiple of 4.
std::vector<MapHash> split_map_hashes(ByteView bytes);

// Bits of the advertisement's flags byte.
inline constexpr std::uint8_t kFlagAlwaysSet = 0x01;
inline constexpr std::uint8_t kFlagCompressed = 0x02;
inline constexpr std::uint8_t kFlagMetadata = 0x20;

struct Advertisement {
  std::uint64_t transfer_size = 0;  // t: the length of the encrypted resource
  std::uint64_t data_size = 0;      // d: the length of the payload
  std::uint32_t part_count = 0;     // n
  Hash32 resource_hash{};           // h
  RandomHash random_hash{};         // r
  Hash32 original_hash{};           // o
  std::uint32_t segment_index = 1;  // i
  std::uint32_t segment_total = 1;  // l
  std::optional<Bytes> q;           // q
  std::uint8_t flags = kFlagAlwaysSet;
  Bytes map_hashes;  // m: the map hashes of the first segment

  bool compressed() const { return (flags & kFlagCompressed) != 0; }
  bool has_metadata() const { return (flags & kFlagMetadata) != 0; }
};

Bytes encode_advertisement(const Advertisement& advertisement);
Result<Advertisement, GatewayError> decode_advertisement(ByteView payload);

struct ResourceRequest {
  bool exhausted = false;
  std::optional<MapHash> last_map_hash;  // written as four zero bytes when absent from an exhausted request
  Hash32 resource_hash{};
  std::vector<MapHash> map_hashes;
};

Bytes encode_resource_request(const ResourceRequest& request);
Result<ResourceRequest, GatewayError> decode_resource_request(ByteView payload);

struct HashmapUpdate {
  Hash32 resource_hash{};
  std::uint32_t segment = 0;
  Bytes map_hashes;  // 4 bytes per entry
};

Bytes encode_hashmap_update(const HashmapUpdate& update);
Result<HashmapUpdate, GatewayError> decode_hashmap_update(ByteView payload);

// The resource hash followed by the proof.
Bytes encode_resource_proof(const Hash32& resource_hash, const Hash32& proof);

}  // namespace nimbor::gateway::resource
