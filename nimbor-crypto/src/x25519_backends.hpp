#pragma once
// The two ways to the X25519 function, for public keys and shared secrets alike. Where the CPU multiplies 52-bit limbs
// in vector lanes (AVX-512 IFMA), the ladder runs here with the four products of each of its rounds side by side:
// measured side by side, 21 us against libsodium's 38 us, and a probe waits for two of them. Elsewhere it is
// libsodium's.
#include <cstdint>
#include <span>

#include "field25519_lanes.hpp"
#include "nimbor/crypto/secret.hpp"
#include "nimbor/crypto/x25519.hpp"

namespace nimbor::crypto {

SecretBytes<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> peer_public, CurveBackend backend);
X25519PublicKey x25519_public_key(std::span<const std::uint8_t, 32> secret, CurveBackend backend);

// The function as defined, scalar clamped inside, the peer key's top bit ignored and a key at or above the field's
// prime taken modulo it. Only for a CPU where `vector_lanes_supported` holds.
void x25519_vector_lanes(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
                         std::span<std::uint8_t, 32> out);

}  // namespace nimbor::crypto
