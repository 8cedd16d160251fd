#pragma once
// A keyed-hash table that also keeps its keys in the order they were last put or touched, so the oldest entry is
// found at once instead of by a scan. Used where a table has a cap and must evict.
#include <cstddef>
#include <iterator>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/keyed_hash.hpp"

namespace nimbor::gateway {

template <class Key, class Value>
class RecencyMap {
 public:
  explicit RecencyMap(crypto::RandomSource& random) : slots_(0, KeyedHash(random)) {}

  std::size_t size() const { return slots_.size(); }
  bool contains(const Key& key) const { return slots_.contains(key); }

  // Looks up without changing the order.
  const Value* find(const Key& key) const {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second.value;
  }
  Value* find(const Key& key) {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second.value;
  }

  // Looks up and makes the entry the newest.
  Value* touch(const Key& key) {
    return touch_if(key, [](Value&) { return true; });
  }
  // Looks up, and makes the entry the newest when `used(value)` says it was used; `used` may change the value.
  template <class Used>
  Value* touch_if(const Key& key, Used used) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    if (used(it->second.value)) order_.splice(order_.end(), order_, it->second.order);
    return &it->second.value;
  }

  // Inserts or replaces; either way the entry becomes the newest.
  Value& put(const Key& key, Value value) {
    auto it = slots_.find(key);
    if (it != slots_.end()) {
      it->second.value = std::move(value);
      order_.splice(order_.end(), order_, it->second.order);
      return it->second.value;
    }
    order_.push_back(key);
    auto order = std::prev(order_.end());
    return slots_.emplace(key, Slot{std::move(value), order}).first->second.value;
  }

  // As put, but a new key first evicts the oldest entry when the table already holds `cap` entries or more.
  Value& put_within(std::size_t cap, const Key& key, Value value) {
    if (!slots_.contains(key) && !order_.empty() && slots_.size() >= cap) erase(order_.front());
    return put(key, std::move(value));
  }

  const Key* oldest() const { return order_.empty() ? nullptr : &order_.front(); }

  void erase(const Key& key) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return;
    order_.erase(it->second.order);
    slots_.erase(it);
  }

  // Removes every entry for which drop(key, value) holds; one walk.
  template <class Pred>
  void erase_if(Pred drop) {
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (drop(it->first, it->second.value)) {
        order_.erase(it->second.order);
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Slot {
    Value value;
    typename std::list<Key>::iterator order;
  };
  std::list<Key> order_;  // oldest first
  std::unordered_map<Key, Slot, KeyedHash> slots_;
};

}  // namespace nimbor::gateway
