/*
 * Hashes bytes with libsodium's keyed short hash under key_, so a digest can be compared only with
 * digests made under the same key.
 */
#include "nimbor/gateway/keyed_hash.hpp"

#include <sodium.h>

#include <cstring>

namespace nimbor::gateway {

static_assert(KeyedHash::kKeyLen == crypto_shorthash_KEYBYTES);
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

std::size_t KeyedHash::digest(ByteView bytes) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, bytes.data(), bytes.size(), key_.data());
  std::uint64_t value;
  std::memcpy(&value, out, sizeof value);
  return static_cast<std::size_t>(value);
}

}  // namespace nimbor::gateway
