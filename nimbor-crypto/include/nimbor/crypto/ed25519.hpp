#pragma once
// Ed25519 signatures (pure, deterministic) and their strict verification.
#include <array>
#include <cstdint>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"

namespace nimbor::crypto {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

class Ed25519SigningKey {
 public:
  static Ed25519SigningKey from_seed(std::span<const std::uint8_t, 32> seed);
  // Draws the 32-byte seed.
  static Ed25519SigningKey generate(RandomSource& random);

  std::span<const std::uint8_t, 32> seed() const { return secret_.view().first<32>(); }
  const Ed25519PublicKey& public_key() const { return public_; }
  // Cannot fail for a valid key; a failing primitive ends the process.
  Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519SigningKey() = default;
  SecretBytes<64> secret_;  // the seed, then the public key
  Ed25519PublicKey public_{};
};

// Refuses a non-canonical S, a small-order R, a small-order or non-canonical public key and anything that fails
// the cofactorless equation.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace nimbor::crypto
