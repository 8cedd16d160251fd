#pragma once
// A set of keys, each with the engine time it was last seen; expired by age on the tick.
#include <cstdint>
#include <unordered_map>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/keyed_hash.hpp"

namespace nimbor::gateway {

template <class Key>
class TimestampTable {
 public:
  explicit TimestampTable(crypto::RandomSource& random) : seen_(0, KeyedHash(random)) {}

  // Stores `now` under the key; true when the key was there already (a repeat).
  bool insert(const Key& key, Instant now) {
    auto [it, fresh] = seen_.insert_or_assign(key, now);
    return !fresh;
  }
  bool contains(const Key& key) const { return seen_.contains(key); }
  std::size_t size() const { return seen_.size(); }

  // Removes every entry whose age has reached `limit_secs`.
  void expire(Instant now, std::uint64_t limit_secs) {
    std::erase_if(seen_, [&](const auto& entry) { return age_secs(now, entry.second) >= limit_secs; });
  }

 private:
  std::unordered_map<Key, Instant, KeyedHash> seen_;
};

}  // namespace nimbor::gateway
