/*
 * Makes Ed25519 keys, signs and verifies through libsodium; failing to make a key or sign is
 * fatal, a failed verification merely returns false.
 */
#include "nimbor/crypto/ed25519.hpp"

#include "sodium.hpp"

namespace nimbor::crypto {

Ed25519SigningKey Ed25519SigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  // The secret receives 64 bytes, the seed and then the public key, so signing needs only that
  // field.
  if (crypto_sign_seed_keypair(key.public_.data(), key.secret_.mutable_view().data(), seed.data()) != 0) {
    fatal("signature operation failed");
  }
  return key;
}

Ed25519SigningKey Ed25519SigningKey::generate(RandomSource& random) {
  // This copy of the seed is wiped on return.
  const auto seed = SecretBytes<32>::random(random);
  return from_seed(seed.view());
}

Ed25519Signature Ed25519SigningKey::sign(ByteView message) const {
  Ed25519Signature signature{};
  // The null skips the length output, as signatures are always 64 bytes.
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data()) != 0) {
    fatal("signature operation failed");
  }
  return signature;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature) {
  ensure_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace nimbor::crypto
