// The sending half of a resource transfer.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace nimbor::gateway::resource {

namespace {

constexpr const char* kSealFailure = "blob buffer is large enough for the token overhead";
// Parts hashed by one job of the runner.
constexpr std::size_t kPartsPerHashJob = 1024;

// Rounds up, so a short rest gets a part of its own: a token of 1000 bytes in parts of 464 gives
// 3. The part size must not be zero.
std::size_t parts_of(std::size_t token_length, std::size_t part_size) {
  return (token_length + part_size - 1) / part_size;
}

// Where the payload lies in a payload buffer: behind the token's IV and the random prefix.
constexpr std::size_t kPayloadAt = crypto::kTokenIvLength + kRandomPrefixLen;

Hash32 digest_of(ByteView first, ByteView second) {
  crypto::Sha256 hasher;
  hasher.update(first).update(second);
  return hasher.finish();
}

}  // namespace

// The comparison comes before the subtraction because the unsigned result would wrap for a small
// MTU. The minimum of 1 keeps the part size usable as a divisor.
std::size_t part_size_for(std::uint32_t link_mtu) {
  return std::max<std::size_t>(1, link_mtu > kPartOverhead ? link_mtu - kPartOverhead : 0);
}

// Counts the whole map hashes that fit in one part after the overhead. It is at least 1, since
// hashmap_segment and answer divide by it.
std::size_t segment_length_for(std::size_t part_size) {
  return std::max<std::size_t>(1, part_size > kSegmentOverhead ? (part_size - kSegmentOverhead) / kMapHashLen : 0);
}

crypto::Sha256 payload_hasher(ByteView payload) {
  crypto::Sha256 hasher;
  hasher.update(payload);
  return hasher;
}

// Both digests start from the same payload state, which is cloned so that the payload is hashed
// once however many random hashes are tried. The proof depends on the resource hash and must be
// computed after it.
PayloadDigests payload_digests(const crypto::Sha256& fed_payload, const RandomHash& random_hash) {
  PayloadDigests digests;
  digests.resource_hash = fed_payload.clone().update(random_hash).finish();
  digests.proof = fed_payload.clone().update(digests.resource_hash).finish();
  return digests;
}

// The receiver computes the same value over an arriving part to find its slot, so the order of
// part and random hash must match on both sides.
MapHash part_map_hash(ByteView part, const RandomHash& random_hash) {
  const Hash32 digest = digest_of(part, random_hash);
  return map_hash_at(digest, 0);
}

// The buffer holds room for the IV, the random prefix, an optional metadata header and the data,
// in that order. Empty metadata gets no header at all, not a zero length. The length is written as
// three bytes, highest first: 700 becomes 0, 2, 188.
Result<PayloadBuffer, SendRefusal> PayloadBuffer::lay_out(std::size_t data_size, ByteView metadata) {
  if (metadata.size() > kMaxMetadata) return unexpected(SendRefusal::MetadataTooLarge);
  PayloadBuffer buffer;
  buffer.header_ = metadata.empty() ? 0 : kMetadataLengthLen + metadata.size();
  buffer.size_for(data_size);
  if (!metadata.empty()) {
    std::uint8_t* at = buffer.held_.data() + kPayloadAt;
    const std::size_t length = metadata.size();
    *at++ = static_cast<std::uint8_t>(length >> 16);
    *at++ = static_cast<std::uint8_t>(length >> 8);
    *at++ = static_cast<std::uint8_t>(length);
    std::copy(metadata.begin(), metadata.end(), at);
  }
  return buffer;
}

// Sized for the finished token and not just the plaintext, so that seal can encrypt in place
// without moving the payload.
void PayloadBuffer::size_for(std::size_t data_size) {
  data_size_ = data_size;
  held_.resize(crypto::token_length(kRandomPrefixLen + header_ + data_size));
}

MutableByteView PayloadBuffer::data() {
  return MutableByteView(held_).subspan(kPayloadAt + header_, data_size_);
}

// For a caller that reserved more than it filled. A larger size is ignored, and the metadata and
// the leading data keep their place.
void PayloadBuffer::shorten(std::size_t data_size) {
  if (data_size < data_size_) size_for(data_size);
}

ByteView PayloadBuffer::payload() const {
  return ByteView(held_).subspan(kPayloadAt, header_ + data_size_);
}

PreparedPayload PreparedPayload::prepare(PayloadBuffer payload, ParallelRunner& runner) {
  PreparedPayload prepared(std::move(payload));
  const ByteView plain = prepared.payload();
  // A larger payload is sent uncompressed, because the receiver unpacks with this same limit.
  if (plain.size() <= kCompressionLimit) prepared.packed_ = bzip2::compress(plain, plain.size(), runner);
  // Hashes the uncompressed payload, metadata header included, since the receiver checks its
  // digests after unpacking.
  prepared.hasher_ = payload_hasher(plain);
  return prepared;
}

Result<PreparedPayload, SendRefusal> PreparedPayload::prepare(ByteView data, ByteView metadata,
                                                              ParallelRunner& runner) {
  auto payload = PayloadBuffer::lay_out(data.size(), metadata);
  if (!payload) return unexpected(payload.error());
  std::ranges::copy(data, payload->data().begin());
  return prepare(std::move(*payload), runner);
}

// The prefix is drawn into its place in front of the payload; a plain payload is encrypted where it lies and its
// buffer becomes the token, a compressed body is sealed into a buffer of its own and the payload's buffer goes.
Bytes OutgoingResource::seal(PreparedPayload& prepared, const crypto::Token& token, crypto::RandomSource& random) {
  Bytes& held = prepared.payload_.held_;
  const std::optional<Bytes> packed = std::move(prepared.packed_);
  // A moved-from optional still counts as holding a value, so it is reset explicitly.
  prepared.packed_.reset();
  const MutableByteView prefix = MutableByteView(held).subspan(crypto::kTokenIvLength, kRandomPrefixLen);
  random.fill(prefix);
  if (packed) {
    Bytes sealed(crypto::token_length(kRandomPrefixLen + packed->size()));
    if (!crypto::token_encrypt(token, random, prefix, *packed, sealed)) fatal(kSealFailure);
    // Released only after the encryption, because prefix is a view into this buffer.
    Bytes().swap(held);
    return sealed;
  }
  if (!crypto::token_encrypt_in_place(token, random, held, kRandomPrefixLen + prepared.payload().size())) {
    fatal(kSealFailure);
  }
  return std::move(held);
}

Result<OutgoingResource, SendRefusal> OutgoingResource::build(ByteView data, ByteView metadata, std::size_t part_size,
                                                              const crypto::Token& token, crypto::RandomSource& random,
                                                              ParallelRunner& runner) {
  auto prepared = PreparedPayload::prepare(data, metadata, runner);
  if (!prepared) return unexpected(prepared.error());
  return build(std::move(*prepared), part_size, token, random, runner);
}

Result<OutgoingResource, SendRefusal> OutgoingResource::build(PreparedPayload prepared, std::size_t part_size,
                                                              const crypto::Token& token, crypto::RandomSource& random,
                                                              ParallelRunner& runner) {
  // Size and compression state are read before seal, which empties packed_ and gives the payload's
  // buffer away.
  const std::size_t payload_size = prepared.payload().size();
  const bool compressed = prepared.compressed();
  const std::size_t body_size = compressed ? prepared.packed_->size() : payload_size;
  // The token length follows from the body size alone, so an oversized transfer is refused before
  // anything is encrypted.
  if (parts_of(crypto::token_length(kRandomPrefixLen + body_size), part_size) > kMaxParts) {
    return unexpected(SendRefusal::TooManyParts);
  }

  OutgoingResource resource;
  resource.token_ = Frame(seal(prepared, token, random));
  resource.part_size_ = part_size;
  const std::size_t count = parts_of(resource.token_.size(), part_size);
  resource.map_hashes_.resize(count);

  // A receiver tells parts apart only by their map hashes, so no two different parts may share one.
  RandomHash random_hash{};
  bool unique = false;
  // A new draw changes the map hashes but not the token, which is encrypted once. The loop ends at
  // the first draw without a clash between different parts, or gives up after kRandomHashDraws.
  for (int draw = 0; draw < kRandomHashDraws && !unique; ++draw) {
    random.fill(random_hash);
    // Jobs write to separate ranges of map_hashes_, which already has its full size. With 2500
    // parts there are 3 jobs, and the last covers 2048 to 2499.
    runner.run((count + kPartsPerHashJob - 1) / kPartsPerHashJob, [&](std::size_t job) {
      const std::size_t end = std::min(count, (job + 1) * kPartsPerHashJob);
      for (std::size_t i = job * kPartsPerHashJob; i < end; ++i) {
        resource.map_hashes_[i] = part_map_hash(resource.part(i), random_hash);
      }
    });
    resource.index_.clear();
    resource.index_.reserve(count);
    resource.equal_parts_.clear();
    unique = true;
    for (std::size_t i = 0; i < count && unique; ++i) {
      auto [entry, added] = resource.index_.emplace(resource.map_hashes_[i], static_cast<std::uint32_t>(i));
      // Equal parts collide under every random hash, so refusing them would make redrawing
      // pointless. With a part size of 1, any token over 256 bytes must contain some. The index
      // keeps the first slot and equal_parts_ the later ones.
      if (added) continue;
      // Equal parts may share a hash: whichever of them arrives fills any of their slots.
      unique = std::ranges::equal(resource.part(entry->second), resource.part(i));
      resource.equal_parts_.emplace(resource.map_hashes_[i], static_cast<std::uint32_t>(i));
    }
  }
  if (!unique) return unexpected(SendRefusal::NoUniqueMapHashes);

  // Must use the draw that produced the map hashes, as the receiver gets a single random hash for
  // both purposes.
  const PayloadDigests digests = payload_digests(prepared.hasher_, random_hash);
  Advertisement& advertisement = resource.advertisement_;
  advertisement.transfer_size = resource.token_.size();
  advertisement.data_size = payload_size;
  advertisement.part_count = static_cast<std::uint32_t>(count);
  advertisement.random_hash = random_hash;
  advertisement.resource_hash = digests.resource_hash;
  advertisement.original_hash = advertisement.resource_hash;
  advertisement.flags = static_cast<std::uint8_t>(kFlagAlwaysSet | (compressed ? kFlagCompressed : 0) |
                                                  (prepared.has_metadata() ? kFlagMetadata : 0));
  resource.segment_length_ = segment_length_for(part_size);
  // The advertisement carries just the first segment of map hashes, and the receiver takes their
  // number as its segment length. Later segments go out when it reports that it has run out.
  const std::size_t first = std::min(resource.segment_length_, count);
  for (std::size_t i = 0; i < first; ++i) append_map_hash(advertisement.map_hashes, resource.map_hashes_[i]);
  resource.expected_proof_ = digests.proof;
  resource.last_sent_.resize(count);
  return resource;
}

// The index must be below the part count. The last part may be short: with 1000 bytes in parts of
// 464, part 2 starts at 928 and has 72 bytes. The view points into token_.
ByteView OutgoingResource::part(std::size_t index) const {
  const std::size_t offset = index * part_size_;
  return token_.view().subspan(offset, std::min(part_size_, token_.size() - offset));
}

// Returns true and records the time when the part may go out. A part sent less than
// kResendGuardSecs ago is queued once in held_back_ instead, for due_parts to release.
bool OutgoingResource::send_now(std::size_t index, Instant now) {
  std::optional<Instant>& sent = last_sent_[index];
  if (sent && now < sent->plus_secs(kResendGuardSecs)) {
    if (std::find(held_back_.begin(), held_back_.end(), index) == held_back_.end()) held_back_.push_back(index);
    return false;
  }
  sent = now;
  return true;
}

OutgoingResource::Reply OutgoingResource::answer(const ResourceRequest& request, Instant now) {
  Reply reply;
  last_request_ = now;
  // Each request replaces the last one's held-back parts, so a part the receiver no longer asks
  // for is not sent again.
  held_back_.clear();
  std::size_t served = 0;
  for (MapHash hash : request.map_hashes) {
    if (served == kMaxPartsPerRequest) break;
    auto found = index_.find(hash);
    if (found == index_.end()) continue;
    // Held-back parts count towards the limit too, while unknown hashes do not.
    ++served;
    if (send_now(found->second, now)) reply.parts.push_back(found->second);
  }
  if (request.exhausted && request.last_map_hash) {
    auto found = index_.find(*request.last_map_hash);
    if (found == index_.end()) return reply;
    std::vector<std::size_t> segments;
    const auto after = [&](std::size_t index) {
      // The receiver needs the segment that holds the slot after its last known one. With segments
      // of 74, last index 73 leads to segment 1. The final part has no successor and adds nothing.
      if (index + 1 < map_hashes_.size()) segments.push_back((index + 1) / segment_length_);
    };
    after(found->second);
    // A hash shared by equal parts does not tell which slot the receiver means, so the segment
    // after each candidate is offered. Slots it already knows are skipped on its side.
    auto [first, last] = equal_parts_.equal_range(*request.last_map_hash);
    for (auto it = first; it != last; ++it) after(it->second);
    // Neighbouring candidates can lead to the same segment, and unique removes only adjacent
    // repeats. Sorting also puts the earliest segments first when the update limit cuts the list.
    std::sort(segments.begin(), segments.end());
    segments.erase(std::unique(segments.begin(), segments.end()), segments.end());
    for (std::size_t segment : segments) {
      if (reply.updates.size() == kMaxUpdatesPerRequest) break;
      if (auto update = hashmap_segment(segment)) reply.updates.push_back(std::move(*update));
    }
  }
  return reply;
}

std::vector<std::size_t> OutgoingResource::due_parts(Instant now) {
  // The wait runs from the last request. Parts were held back while answering it, so their
  // previous sends are no later and their own guard has passed as well.
  if (held_back_.empty() || now < last_request_.plus_secs(kResendGuardSecs)) return {};
  std::vector<std::size_t> due;
  // The swap empties the queue, so a held-back part is released once per request.
  due.swap(held_back_);
  for (std::size_t index : due) last_sent_[index] = now;
  return due;
}

std::optional<HashmapUpdate> OutgoingResource::hashmap_segment(std::uint64_t segment) const {
  const std::size_t count = map_hashes_.size();
  // Checked before the multiplication, so a huge segment number cannot overflow it. With 100
  // hashes in segments of 74 there are 2 segments, and segment 1 covers 74 to 99.
  if (segment >= (count + segment_length_ - 1) / segment_length_) return std::nullopt;
  const std::size_t first = segment * segment_length_;
  const std::size_t end = std::min(first + segment_length_, count);
  HashmapUpdate update;
  update.resource_hash = advertisement_.resource_hash;
  update.segment = static_cast<std::uint32_t>(std::min<std::uint64_t>(segment, UINT32_MAX));
  update.map_hashes.reserve((end - first) * kMapHashLen);
  for (std::size_t i = first; i < end; ++i) append_map_hash(update.map_hashes, map_hashes_[i]);
  return update;
}

// The size is checked first so that the read from offset 32 stays inside the payload. The bytes
// from there on are compared with the digest that the receiver derives from the assembled payload.
bool OutgoingResource::proved_by(ByteView proof_payload) const {
  return proof_payload.size() == kProofLen &&
         std::equal(expected_proof_.begin(), expected_proof_.end(), proof_payload.begin() + 32);
}

}  // namespace nimbor::gateway::resource
