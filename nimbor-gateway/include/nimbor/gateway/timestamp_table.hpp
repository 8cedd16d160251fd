#pragma once
// A set of keys, each with the engine time it was last seen; expired by age on the tick.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/recency_map.hpp"

namespace nimbor::gateway {

template <class Key>
class TimestampTable {
 public:
  // At most `limit` keys: a new key at the limit first evicts the key seen longest ago.
  explicit TimestampTable(crypto::RandomSource& random, std::size_t limit = std::numeric_limits<std::size_t>::max())
      : seen_(random), limit_(limit) {}

  // Stores `now` under the key; true when the key was there already (a repeat).
  bool insert(const Key& key, Instant now) {
    const bool repeat = seen_.contains(key);
    seen_.put_within(limit_, key, now);
    return repeat;
  }
  bool contains(const Key& key) const { return seen_.contains(key); }
  std::size_t size() const { return seen_.size(); }
  bool empty() const { return seen_.size() == 0; }

  // Removes every entry whose age has reached `limit_secs`.
  void expire(Instant now, std::uint64_t limit_secs) {
    seen_.erase_if([&](const Key&, Instant seen) { return age_secs(now, seen) >= limit_secs; });
  }

 private:
  RecencyMap<Key, Instant> seen_;
  std::size_t limit_;
};

}  // namespace nimbor::gateway
