#pragma once
// Public keys learned from announces, bounded: at the limit a new destination evicts the least recently used one.
#include <cstddef>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/recency_map.hpp"

namespace nimbor::gateway {

class KnownIdentities {
 public:
  static constexpr std::size_t kLimit = 131'072;

  explicit KnownIdentities(crypto::RandomSource& random) : entries_(random) {}

  // Inserts or replaces; the entry becomes the most recently used.
  void remember(const DestinationHash& destination, const PublicIdentity& identity) {
    entries_.put_within(kLimit, destination, identity);
  }
  // A hit becomes the most recently used.
  const PublicIdentity* lookup(const DestinationHash& destination) { return entries_.touch(destination); }
  std::size_t size() const { return entries_.size(); }
  bool contains(const DestinationHash& destination) const { return entries_.contains(destination); }

 private:
  RecencyMap<DestinationHash, PublicIdentity> entries_;
};

}  // namespace nimbor::gateway
