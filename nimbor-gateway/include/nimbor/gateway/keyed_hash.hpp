#pragma once
// Hashing for tables whose keys a remote peer chooses: SipHash under a random key per table, so nobody can
// pick keys that collide.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/random.hpp"

namespace nimbor::gateway {

class KeyedHash {
 public:
  static constexpr std::size_t kKeyLen = 16;

  // No default: a table built without a drawn key would hash under a key everyone knows.
  explicit KeyedHash(crypto::RandomSource& random) { random.fill(key_); }

  std::size_t digest(ByteView bytes) const;

  // Any key that is a fixed run of bytes: std::array or the strong byte types.
  template <class Key>
  std::size_t operator()(const Key& key) const {
    return digest(ByteView(key.data(), key.size()));
  }

 private:
  std::array<std::uint8_t, kKeyLen> key_;
};

}  // namespace nimbor::gateway
