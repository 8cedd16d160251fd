// The receiving half of a resource transfer.
#include <algorithm>

#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/resource/transfer.hpp"

namespace nimbor::gateway::resource {

namespace {

// New parts are asked for once this much of the window is free, so that a request carries more than one.
constexpr std::size_t kRequestBatch = kMaxAwaitedParts / 2;

}  // namespace

std::optional<IncomingResource> IncomingResource::accept(const Advertisement& advertisement, std::size_t part_size,
                                                         Instant now) {
  const std::uint64_t count = advertisement.part_count;
  const std::size_t known = advertisement.map_hashes.size() / kMapHashLen;
  if (count < 1 || count > kMaxParts || count > advertisement.transfer_size) return std::nullopt;
  if (advertisement.map_hashes.empty() || advertisement.map_hashes.size() % kMapHashLen != 0 || known > count) {
    return std::nullopt;
  }
  // No part may be longer than the part size, so n parts cannot carry more than n part sizes.
  if (advertisement.transfer_size > count * part_size) return std::nullopt;

  IncomingResource resource;
  resource.resource_hash_ = advertisement.resource_hash;
  resource.random_hash_ = advertisement.random_hash;
  resource.data_size_ = advertisement.data_size;
  resource.part_count_ = static_cast<std::size_t>(count);
  resource.part_size_ = part_size;
  resource.compressed_ = advertisement.compressed();
  resource.has_metadata_ = advertisement.has_metadata();
  resource.segment_length_ = known;
  for (std::size_t slot = 0; slot < known; ++slot) {
    resource.learn(slot, map_hash_at(advertisement.map_hashes, slot));
  }
  resource.known_count_ = known;
  resource.present_.resize(resource.part_count_);
  resource.transfer_size_ = static_cast<std::size_t>(advertisement.transfer_size);
  resource.token_.reserve(resource.transfer_size_);
  resource.last_part_ = now;
  return resource;
}

void IncomingResource::learn(std::size_t slot, MapHash hash) {
  if (slot >= known_.size()) {
    known_.resize(slot + 1);
    map_hashes_.resize(slot + 1);
  }
  known_[slot] = true;
  map_hashes_[slot] = hash;
  slots_by_hash_.emplace(hash, static_cast<std::uint32_t>(slot));
}

std::size_t IncomingResource::slot_length(std::size_t slot) const {
  const std::uint64_t at = std::uint64_t{slot} * part_size_;
  return at >= transfer_size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(part_size_, transfer_size_ - at));
}

bool IncomingResource::store_part(ByteView part, Instant now) {
  if (part.empty() || part.size() > part_size_) return false;
  const MapHash hash = part_map_hash(part, random_hash_);
  // Peers that let two parts share a map hash still get each part into a slot of its own.
  std::optional<std::uint32_t> slot;
  auto [first, last] = slots_by_hash_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (!present_[it->second] && slot_length(it->second) == part.size() && (!slot || it->second < *slot)) {
      slot = it->second;
    }
  }
  if (!slot) return false;
  const std::size_t at = *slot * part_size_;
  if (token_.size() < at + part.size()) token_.resize(at + part.size());
  std::copy(part.begin(), part.end(), token_.begin() + static_cast<std::ptrdiff_t>(at));
  present_[*slot] = true;
  ++present_count_;
  last_part_ = now;
  std::erase_if(awaited_, [&](const Awaited& entry) { return entry.slot == *slot; });
  return true;
}

void IncomingResource::apply_hashmap_update(const HashmapUpdate& update, Instant) {
  if (update.resource_hash != resource_hash_ || update.map_hashes.size() % kMapHashLen != 0) return;
  const std::uint64_t base = std::uint64_t{update.segment} * segment_length_;
  const std::size_t entries = update.map_hashes.size() / kMapHashLen;
  for (std::size_t j = 0; j < entries && base + j < part_count_; ++j) {
    if (!known(base + j)) learn(base + j, map_hash_at(update.map_hashes, j));
  }
  const std::size_t before = known_count_;
  while (known_count_ < part_count_ && known(known_count_)) ++known_count_;
  // Only an update that extends the known run answers the segment request; another waits for its time-out.
  if (known_count_ > before) segment_asked_.reset();
}

ResourceRequest IncomingResource::request_for(std::vector<MapHash> hashes) const {
  ResourceRequest request;
  request.resource_hash = resource_hash_;
  request.map_hashes = std::move(hashes);
  return request;
}

std::optional<ResourceRequest> IncomingResource::next_request(Instant now) {
  if (complete()) return std::nullopt;
  std::vector<MapHash> hashes;
  // Every missing slot behind the scan has been asked for and is still awaited.
  if (kMaxAwaitedParts - awaited_.size() >= kRequestBatch) {
    for (; scan_ < known_count_ && awaited_.size() < kMaxAwaitedParts; ++scan_) {
      if (present_[scan_]) continue;
      awaited_.push_back({static_cast<std::uint32_t>(scan_), now});
      hashes.push_back(map_hashes_[scan_]);
    }
  }
  ResourceRequest request = request_for(std::move(hashes));
  if (scan_ >= known_count_ && known_count_ < part_count_ && !segment_asked_) {
    request.exhausted = true;
    request.last_map_hash = map_hashes_[known_count_ - 1];
    segment_asked_ = now;
  }
  if (!request.exhausted && request.map_hashes.empty()) return std::nullopt;
  return request;
}

std::optional<ResourceRequest> IncomingResource::overdue_request(Instant now) {
  std::vector<MapHash> hashes;
  for (Awaited& entry : awaited_) {
    if (now < entry.asked.plus_secs(kRequestRetrySecs)) continue;
    entry.asked = now;
    hashes.push_back(map_hashes_[entry.slot]);
  }
  ResourceRequest request = request_for(std::move(hashes));
  if (segment_asked_ && now >= segment_asked_->plus_secs(kRequestRetrySecs)) {
    request.exhausted = true;
    request.last_map_hash = map_hashes_[known_count_ - 1];
    segment_asked_ = now;
  }
  if (!request.exhausted && request.map_hashes.empty()) return std::nullopt;
  return request;
}

bool IncomingResource::idle(Instant now) const {
  return now >= last_part_.plus_secs(kIncomingIdleSecs);
}

std::optional<ReceivedResource> IncomingResource::assemble(const crypto::Token& token, ParallelRunner& runner) && {
  if (!complete()) return std::nullopt;
  // Decrypted where the parts lie, and the random prefix and the metadata skipped there: the payload, or the data
  // of a compressed resource, is the one buffer of the transfer.
  auto opened = crypto::token_decrypt_in_place(
      token, token_, [&](std::size_t count, const std::function<void(std::size_t)>& job) { runner.run(count, job); });
  if (!opened || opened->size() < kRandomPrefixLen) return std::nullopt;
  Frame payload;
  if (compressed_) {
    auto unpacked = bzip2::decompress(opened->subspan(kRandomPrefixLen), kCompressionLimit, runner);
    if (!unpacked) return std::nullopt;
    Bytes().swap(token_);
    payload = Frame(std::move(*unpacked));
  } else {
    const auto at = static_cast<std::size_t>(opened->data() - token_.data()) + kRandomPrefixLen;
    const std::size_t length = opened->size() - kRandomPrefixLen;
    payload = Frame(std::move(token_)).slice(at, length);
  }
  const PayloadDigests digests = payload_digests(payload_hasher(payload), random_hash_);
  if (digests.resource_hash != resource_hash_) return std::nullopt;

  ReceivedResource received;
  received.resource_hash = resource_hash_;
  received.proof = digests.proof;
  received.data = payload;
  // The proof covers the metadata too; it is split off only now.
  if (has_metadata_ && payload.size() >= kMetadataLengthLen) {
    const std::size_t length = (std::size_t{payload[0]} << 16) | (std::size_t{payload[1]} << 8) | payload[2];
    if (kMetadataLengthLen + length <= payload.size()) {
      const ByteView metadata = payload.view().subspan(kMetadataLengthLen, length);
      received.metadata.emplace(metadata.begin(), metadata.end());
      received.data = payload.slice(kMetadataLengthLen + length);
    }
  }
  return received;
}

}  // namespace nimbor::gateway::resource
