#include "nimbor/crypto/x25519.hpp"

#include "sodium.hpp"

namespace nimbor::crypto {

SecretBytes<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> peer_public) {
  ensure_sodium();
  SecretBytes<32> shared;
  if (crypto_scalarmult(shared.mutable_view().data(), secret.data(), peer_public.data()) != 0) {
    // libsodium refuses small-order peer keys; the function itself yields zeros there.
    wipe(shared.mutable_view());
  }
  return shared;
}

X25519PublicKey x25519_public_key(std::span<const std::uint8_t, 32> secret) {
  ensure_sodium();
  X25519PublicKey key{};
  // The clamped scalar is never a multiple of the group order, so the base-point product cannot fail.
  (void)crypto_scalarmult_base(key.data(), secret.data());
  return key;
}

}  // namespace nimbor::crypto
