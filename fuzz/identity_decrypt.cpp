// Bytes from the network decrypted to an identity: any input must give a plaintext or nothing, never a crash, and
// a plaintext is always shorter than the record it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nimbor/gateway/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor;
  // The all-zero identity, so that a seed made for it decrypts and the success path is walked too.
  static const gateway::Identity identity = *gateway::identity_from_bytes(Bytes(64, 0));
  static const std::vector<crypto::X25519Secret> ratchets = [] {
    std::vector<crypto::X25519Secret> list;
    list.emplace_back();
    return list;
  }();
  const ByteView input(data, size);
  if (const auto plaintext = gateway::identity_decrypt(identity, input, ratchets)) {
    if (plaintext->size() + 81 > size) std::abort();
  }
  return 0;
}
