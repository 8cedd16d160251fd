/*
 * Holds ratchet keys by destination in two tables: one received public key for each remote
 * destination, and a list of secrets for each local one. Lookups do not check age, so expired keys
 * stay usable until purge() removes them.
 */
#include "nimbor/gateway/ratchet_store.hpp"

#include <iterator>

namespace nimbor::gateway {

void RatchetStore::remember_remote(const DestinationHash& destination, const RemoteRatchet& ratchet) {
  // Only a strictly later ratchet replaces the stored one. With equal times the stored key stays,
  // so a repeated or late arrival changes nothing.
  if (const RemoteRatchet* stored = remote_.find(destination); stored && !(stored->received < ratchet.received)) {
    return;
  }
  remote_.put_within(kRemoteLimit, destination, ratchet);
}

const crypto::X25519PublicKey* RatchetStore::remote_public(const DestinationHash& destination) const {
  const RemoteRatchet* stored = remote_.find(destination);
  return stored ? &stored->public_key : nullptr;
}

std::optional<crypto::X25519PublicKey> RatchetStore::announced_public(const DestinationHash& destination) const {
  auto it = local_.find(destination);
  if (it == local_.end() || it->second.empty()) return std::nullopt;
  return crypto::x25519_public_key(it->second.front().secret.view());
}

std::vector<crypto::X25519Secret> RatchetStore::key_candidates(const DestinationHash& destination) const {
  std::vector<crypto::X25519Secret> keys;
  if (auto it = local_.find(destination); it != local_.end()) {
    keys.reserve(it->second.size());
    for (const RatchetSecret& ratchet : it->second) keys.emplace_back(ratchet.secret.view());
  }
  return keys;
}

void RatchetStore::add_local(const DestinationHash& destination, RatchetSecret secret) {
  local_[destination].push_back(std::move(secret));
}

void RatchetStore::purge(Instant now) {
  // If no cutoff can be computed, nothing is removed.
  const auto cutoff = now.minus_secs(kRatchetLifetimeSecs);
  if (!cutoff) return;
  for (auto it = local_.begin(); it != local_.end();) {
    std::erase_if(it->second, [&](const RatchetSecret& ratchet) { return ratchet.created <= *cutoff; });
    // A destination whose last secret expired is dropped too. The iterator comes from erase() in
    // that case, because the erased one is no longer valid.
    it = it->second.empty() ? local_.erase(it) : std::next(it);
  }
  remote_.erase_if([&](const DestinationHash&, const RemoteRatchet& ratchet) { return ratchet.received <= *cutoff; });
}

}  // namespace nimbor::gateway
