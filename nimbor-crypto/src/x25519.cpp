#include "nimbor/crypto/x25519.hpp"

#include "sodium.hpp"
#include "x25519_backends.hpp"

namespace nimbor::crypto {

SecretBytes<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> peer_public, CurveBackend backend) {
  SecretBytes<32> shared;
  if (backend == CurveBackend::VectorLanes) {
    x25519_vector_lanes(secret, peer_public, shared.mutable_view());
    return shared;
  }
  ensure_sodium();
  if (crypto_scalarmult(shared.mutable_view().data(), secret.data(), peer_public.data()) != 0) {
    // libsodium refuses small-order peer keys; the function itself yields zeros there.
    wipe(shared.mutable_view());
  }
  return shared;
}

SecretBytes<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> peer_public) {
  return x25519_shared_secret(secret, peer_public, curve_backends().front());
}

X25519PublicKey x25519_public_key(std::span<const std::uint8_t, 32> secret, CurveBackend backend) {
  X25519PublicKey key{};
  if (backend == CurveBackend::VectorLanes) {
    // The function at the base point's u-coordinate, 9: on the same ladder, whose code is then also warm when
    // the key made ahead on a tick is used.
    constexpr X25519PublicKey kBasePoint{9};
    x25519_vector_lanes(secret, kBasePoint, key);
    return key;
  }
  ensure_sodium();
  // The clamped scalar is never a multiple of the group order, so the base-point product cannot fail.
  (void)crypto_scalarmult_base(key.data(), secret.data());
  return key;
}

X25519PublicKey x25519_public_key(std::span<const std::uint8_t, 32> secret) {
  return x25519_public_key(secret, curve_backends().front());
}

}  // namespace nimbor::crypto
