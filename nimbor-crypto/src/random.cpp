#include "nimbor/crypto/random.hpp"

#include <sodium.h>

namespace nimbor::crypto {

void OsRandom::fill(MutableByteView out) {
  // An empty view may have no storage at all, which the library must not be handed.
  if (out.empty()) return;
  randombytes_buf(out.data(), out.size());
}

void ScriptedRandom::fill(MutableByteView out) {
  for (auto& byte : out) {
    if (!script_.empty()) {
      byte = script_.front();
      script_.pop_front();
    } else {
      byte = counter_++;
    }
  }
  drawn_ += out.size();
}

}  // namespace nimbor::crypto
