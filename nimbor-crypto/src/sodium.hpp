#pragma once
// libsodium picks its fastest code paths and seeds itself in sodium_init; every user of it calls this first.
#include <sodium.h>

#include "nimbor/crypto/fatal.hpp"

namespace nimbor::crypto {

inline void ensure_sodium() {
  static const bool ready = [] { return sodium_init() >= 0; }();
  if (!ready) fatal("libsodium could not be initialised");
}

}  // namespace nimbor::crypto
