#include "nimbor/crypto/random.hpp"

#include <sodium.h>

namespace nimbor::crypto {

void OsRandom::fill(MutableByteView out) { randombytes_buf(out.data(), out.size()); }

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
