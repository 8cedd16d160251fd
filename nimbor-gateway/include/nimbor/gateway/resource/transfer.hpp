#pragma once
// The two halves of a resource transfer as state machines of their own: the sender, which cuts an encrypted
// payload into parts and serves them on request, and the receiver, which asks for parts, gathers them and
// rebuilds the payload. Time is passed in; neither knows the engine, which holds one of each per link and turns
// what they return into packets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/crypto/token.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/parallel.hpp"
#include "nimbor/gateway/resource/protocol.hpp"

namespace nimbor::gateway::resource {

inline constexpr std::size_t kPartOverhead = 36;
// The plaintext of a resource: a random prefix, then (with metadata) a 3-byte length and the metadata.
inline constexpr std::size_t kRandomPrefixLen = 4;
inline constexpr std::size_t kMetadataLengthLen = 3;
inline constexpr std::size_t kSegmentOverhead = 120;
inline constexpr std::uint32_t kMaxParts = 262'144;
// Larger payloads are never compressed, and no compressed resource may grow past this when rebuilt.
inline constexpr std::size_t kCompressionLimit = 67'108'864;
inline constexpr std::size_t kMaxMetadata = (std::size_t{1} << 24) - 1;
// A request names at most this many parts the receiver is not already waiting for.
inline constexpr std::size_t kMaxAwaitedParts = 4;
inline constexpr std::size_t kMaxPartsPerRequest = 16;
inline constexpr std::size_t kMaxUpdatesPerRequest = 16;
// The sender sends one part at most once in this time; a request that comes sooner is served when it ends.
inline constexpr std::uint64_t kResendGuardSecs = 1;
// The receiver asks again for what it still awaits after this time.
inline constexpr std::uint64_t kRequestRetrySecs = 3;
inline constexpr std::uint64_t kIncomingIdleSecs = 120;
// Tries at drawing a random hash under which no two parts share a map hash.
inline constexpr int kRandomHashDraws = 64;

// Part size from the link MTU, never below 1.
std::size_t part_size_for(std::uint32_t link_mtu);
// Map-hash entries per hashmap segment, never below 1.
std::size_t segment_length_for(std::size_t part_size);

// What a payload's digests start from: a hasher fed with the payload, read once for both of them.
crypto::Sha256 payload_hasher(ByteView payload);
struct PayloadDigests {
  Hash32 resource_hash{};  // over the payload and the random hash
  Hash32 proof{};          // over the payload and the resource hash
};
PayloadDigests payload_digests(const crypto::Sha256& fed_payload, const RandomHash& random_hash);
MapHash part_map_hash(ByteView part, const RandomHash& random_hash);

// Why a resource cannot be sent at all.
enum class SendRefusal : std::uint8_t { MetadataTooLarge, TooManyParts, NoUniqueMapHashes };

// A resource's plaintext laid out where its token will lie, so that the token is written over it: room for the
// token's IV, the random prefix, the payload (with metadata, its 3-byte length and the metadata, then the data)
// and room for the padding and the MAC. Whoever has the data writes it into `data()`, a file straight from disk.
class PayloadBuffer {
 public:
  static Result<PayloadBuffer, SendRefusal> lay_out(std::size_t data_size, ByteView metadata);

  MutableByteView data();
  // Keeps the first `data_size` bytes of the data, for data that turned out shorter than it was laid out for.
  void shorten(std::size_t data_size);
  // The metadata length and the metadata, then the data: what is hashed and compressed.
  ByteView payload() const;
  bool has_metadata() const { return header_ > 0; }

 private:
  friend class OutgoingResource;
  PayloadBuffer() = default;
  void size_for(std::size_t data_size);

  Bytes held_;
  std::size_t header_ = 0;  // the metadata length and the metadata
  std::size_t data_size_ = 0;
};

// What a resource is before it has a link: the payload, hashed, and its compressed form when that is smaller.
// Compression is most of the cost of sending, and needs no link, so it may be prepared ahead, on any thread, while
// the link is still being set up.
class PreparedPayload {
 public:
  static PreparedPayload prepare(PayloadBuffer payload, ParallelRunner& runner);
  // The same for data held elsewhere, copied into a buffer of its own first.
  static Result<PreparedPayload, SendRefusal> prepare(ByteView data, ByteView metadata, ParallelRunner& runner);

  ByteView payload() const { return payload_.payload(); }
  bool compressed() const { return packed_.has_value(); }
  bool has_metadata() const { return payload_.has_metadata(); }

 private:
  friend class OutgoingResource;
  explicit PreparedPayload(PayloadBuffer payload) : payload_(std::move(payload)) {}

  PayloadBuffer payload_;
  std::optional<Bytes> packed_;
  crypto::Sha256 hasher_;  // fed with the payload
};

class OutgoingResource {
 public:
  // Prepares the payload, then builds from it.
  static Result<OutgoingResource, SendRefusal> build(ByteView data, ByteView metadata, std::size_t part_size,
                                                     const crypto::Token& token, crypto::RandomSource& random,
                                                     ParallelRunner& runner);
  // Encrypts the prepared payload under `token`, over the payload's own buffer when it is not compressed, and
  // cuts it into parts; the payload and its compressed form go once the token is made.
  static Result<OutgoingResource, SendRefusal> build(PreparedPayload prepared, std::size_t part_size,
                                                     const crypto::Token& token, crypto::RandomSource& random,
                                                     ParallelRunner& runner);

  const Advertisement& advertisement() const { return advertisement_; }
  const Hash32& resource_hash() const { return advertisement_.resource_hash; }
  std::uint64_t data_size() const { return advertisement_.data_size; }
  std::size_t part_count() const { return map_hashes_.size(); }
  ByteView part(std::size_t index) const;

  struct Reply {
    std::vector<std::size_t> parts;  // indexes, in request order
    // The segment after the last map hash the receiver knows. Equal parts share a map hash, so for one of them
    // this is the segment after each part that carries it, at most 16.
    std::vector<HashmapUpdate> updates;
  };
  // What answers `request` at `now`: at most 16 parts, leaving out those sent less than the guard time ago.
  Reply answer(const ResourceRequest& request, Instant now);
  // The parts the latest request named but did not get, once no request has come for the guard time: a
  // receiver that only asks again when something arrives would otherwise wait for them for ever.
  std::vector<std::size_t> due_parts(Instant now);
  std::optional<HashmapUpdate> hashmap_segment(std::uint64_t segment) const;
  // A 64-byte proof payload whose proof half matches this resource.
  bool proved_by(ByteView proof_payload) const;

 private:
  OutgoingResource() = default;
  // The token of the random prefix and the prepared body; the prepared payload's buffers are spent.
  static Bytes seal(PreparedPayload& prepared, const crypto::Token& token, crypto::RandomSource& random);
  bool send_now(std::size_t index, Instant now);

  Advertisement advertisement_;
  Frame token_;
  std::size_t part_size_ = 1;
  std::vector<MapHash> map_hashes_;
  std::unordered_map<MapHash, std::uint32_t> index_;             // the first part with each map hash
  std::unordered_multimap<MapHash, std::uint32_t> equal_parts_;  // every later part equal to one in index_
  std::size_t segment_length_ = 1;
  Hash32 expected_proof_{};
  std::vector<std::optional<Instant>> last_sent_;
  std::vector<std::size_t> held_back_;
  Instant last_request_;
};

struct ReceivedResource {
  Frame data;  // a view of the buffer the resource was rebuilt in
  std::optional<Bytes> metadata;
  Hash32 resource_hash{};
  Hash32 proof{};
};

class IncomingResource {
 public:
  // Nothing when the advertisement is refused: a part count out of range, no map hashes, or sizes that no
  // sender with this part size can produce.
  static std::optional<IncomingResource> accept(const Advertisement& advertisement, std::size_t part_size, Instant now);

  const Hash32& resource_hash() const { return resource_hash_; }
  std::uint64_t data_size() const { return data_size_; }
  std::uint64_t transfer_size() const { return transfer_size_; }
  std::size_t part_count() const { return part_count_; }
  std::size_t present_count() const { return present_count_; }
  bool complete() const { return present_count_ == part_count_; }

  // Stores a part in the first known slot without a part whose map hash it carries and whose length it has (the
  // part size, the rest of the transfer size for the last slot); false when it is ignored.
  bool store_part(ByteView part, Instant now);
  void apply_hashmap_update(const HashmapUpdate& update, Instant now);
  // The request for missing parts not yet awaited, and for the next segment once no known part is left to
  // ask for; nothing when there is nothing new to ask.
  std::optional<ResourceRequest> next_request(Instant now);
  // The request for what has been awaited longer than the retry time; nothing when nothing is overdue.
  std::optional<ResourceRequest> overdue_request(Instant now);
  // No part has arrived for the idle limit.
  bool idle(Instant now) const;

  // Decrypts, decompresses and checks the complete resource; nothing when any step fails.
  std::optional<ReceivedResource> assemble(const crypto::Token& token, ParallelRunner& runner) &&;

 private:
  struct Awaited {
    std::uint32_t slot = 0;
    Instant asked;
  };
  IncomingResource() = default;
  bool known(std::size_t slot) const { return slot < known_.size() && known_[slot]; }
  // The bytes of the token a slot holds: where the sender cut them, at the slot's offset.
  std::size_t slot_length(std::size_t slot) const;
  void learn(std::size_t slot, MapHash hash);
  ResourceRequest request_for(std::vector<MapHash> hashes) const;

  Hash32 resource_hash_{};
  RandomHash random_hash_{};
  std::uint64_t data_size_ = 0;
  std::size_t transfer_size_ = 0;
  std::size_t part_count_ = 0;
  std::size_t part_size_ = 1;
  bool compressed_ = false;
  bool has_metadata_ = false;
  // Grown as map hashes become known, up to the part count.
  std::vector<MapHash> map_hashes_;
  std::vector<bool> known_;
  std::size_t segment_length_ = 1;
  std::size_t known_count_ = 0;  // leading known slots
  std::unordered_multimap<MapHash, std::uint32_t> slots_by_hash_;
  // The token, room made for the transfer size at once: each part is written at its slot's offset as it arrives,
  // and the buffer grows only as far as the furthest part, so that an advertisement alone fills no memory.
  Bytes token_;
  std::vector<bool> present_;
  std::size_t present_count_ = 0;
  std::size_t scan_ = 0;  // the next slot to ask for
  std::vector<Awaited> awaited_;
  std::optional<Instant> segment_asked_;
  Instant last_part_;
};

}  // namespace nimbor::gateway::resource
