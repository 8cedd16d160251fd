/*
 * Zeroes bytes through `sodium_memzero`, which the compiler does not optimise away.
 */
#include "nimbor/crypto/secret.hpp"

#include <sodium.h>

namespace nimbor::crypto {

void wipe(MutableByteView bytes) {
  sodium_memzero(bytes.data(), bytes.size());
}

}  // namespace nimbor::crypto
