#pragma once
// SHA-256 and HMAC-SHA-256.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
// The digest of the pieces one after another, which need not sit side by side in memory.
Sha256Digest sha256(std::initializer_list<ByteView> pieces);
Sha256Digest hmac_sha256(ByteView key, ByteView data);
// The same into the caller's storage, for a MAC that is itself key material.
void hmac_sha256(ByteView key, ByteView data, std::span<std::uint8_t, 32> out);
// The MAC of the pieces one after another, which need not sit side by side in memory. `out` is written only once
// every piece has been read, so it may be one of them.
void hmac_sha256(ByteView key, std::initializer_list<ByteView> pieces, std::span<std::uint8_t, 32> out);

// For a digest over pieces that do not sit side by side in memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(ByteView data);
  // A hasher that goes on from what this one has been fed, so that digests over a shared long prefix read it once.
  Sha256 clone() const;
  // The digest of everything fed so far; the hasher starts over afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nimbor::crypto
