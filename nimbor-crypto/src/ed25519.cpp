/*
 * Signs and verifies Ed25519 messages, either wholly through libsodium or with the nonce's
 * base-point multiple taken in vector lanes. A key pair is expanded from a 32-byte seed, given or
 * drawn at random, and signing with it uses the first entry of `curve_backends()`. Functions that
 * enter libsodium from outside run `ensure_sodium` first; `sign_in_lanes` relies on its caller for
 * that.
 */
#include "nimbor/crypto/ed25519.hpp"

#include "ed25519_backends.hpp"
#include "sodium.hpp"

namespace nimbor::crypto {
namespace {

// The signature as defined, with only the nonce's multiple of the base point taken in lanes.
Ed25519Signature sign_in_lanes(std::span<const std::uint8_t, 64> secret, ByteView message) {
  // The expanded key: the clamped scalar, then the prefix the nonce is hashed with.
  SecretBytes<64> expanded;
  crypto_hash_sha512(expanded.mutable_view().data(), secret.data(), 32);
  const auto scalar = expanded.mutable_view().first<32>();
  // Clamping makes the scalar a multiple of 8 with bit 254 set and bit 255 clear: a top byte of
  // 0xFF becomes 0x7F, 0x00 becomes 0x40.
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;

  crypto_hash_sha512_state state;
  SecretBytes<64> nonce_hash;
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, expanded.data() + 32, 32);
  crypto_hash_sha512_update(&state, message.data(), message.size());
  crypto_hash_sha512_final(&state, nonce_hash.mutable_view().data());
  SecretBytes<32> nonce;
  // The lanes code takes only a scalar below the group order, so the 64-byte hash is reduced
  // before use.
  crypto_core_ed25519_scalar_reduce(nonce.mutable_view().data(), nonce_hash.data());

  Ed25519Signature signature{};
  ed25519_base_multiple_in_lanes(nonce.view(), std::span(signature).first<32>());

  std::array<std::uint8_t, 64> challenge_hash{};
  crypto_hash_sha512_init(&state);
  // The first half of `signature` must be filled by now: the challenge covers that point, the
  // public key and the message, in this order.
  crypto_hash_sha512_update(&state, signature.data(), 32);
  crypto_hash_sha512_update(&state, secret.data() + 32, 32);
  crypto_hash_sha512_update(&state, message.data(), message.size());
  crypto_hash_sha512_final(&state, challenge_hash.data());
  std::array<std::uint8_t, 32> challenge{};
  crypto_core_ed25519_scalar_reduce(challenge.data(), challenge_hash.data());

  SecretBytes<32> product;
  crypto_core_ed25519_scalar_mul(product.mutable_view().data(), challenge.data(), scalar.data());
  // The second half is challenge * scalar + nonce modulo the group order.
  crypto_core_ed25519_scalar_add(signature.data() + 32, product.data(), nonce.data());
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(&state), sizeof state));
  return signature;
}

}  // namespace

Ed25519Signature ed25519_sign(std::span<const std::uint8_t, 64> secret, ByteView message, CurveBackend backend) {
  ensure_sodium();
  if (backend == CurveBackend::VectorLanes) return sign_in_lanes(secret, message);
  Ed25519Signature signature{};
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data()) != 0) {
    fatal("signature operation failed");
  }
  return signature;
}

Ed25519SigningKey Ed25519SigningKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519SigningKey key;
  if (crypto_sign_seed_keypair(key.public_.data(), key.secret_.mutable_view().data(), seed.data()) != 0) {
    fatal("signature operation failed");
  }
  return key;
}

Ed25519SigningKey Ed25519SigningKey::generate(RandomSource& random) {
  const auto seed = SecretBytes<32>::random(random);
  return from_seed(seed.view());
}

Ed25519Signature Ed25519SigningKey::sign(ByteView message) const {
  return ed25519_sign(secret_.view(), message, curve_backends().front());
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature) {
  ensure_sodium();
  // A signature that does not match gives false, whereas a failed signing ends the process.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

}  // namespace nimbor::crypto
