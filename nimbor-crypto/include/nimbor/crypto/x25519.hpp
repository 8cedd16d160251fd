#pragma once
// X25519 key agreement. Secrets are used exactly as stored; the clamping happens inside every operation.
#include <array>
#include <cstdint>
#include <span>

#include "nimbor/crypto/secret.hpp"

namespace nimbor::crypto {

using X25519PublicKey = std::array<std::uint8_t, 32>;
using X25519Secret = SecretBytes<32>;

X25519PublicKey x25519_public_key(std::span<const std::uint8_t, 32> secret);

// A peer key of small order yields the all-zero shared secret, as the function is defined; it is no failure.
SecretBytes<32> x25519_shared_secret(std::span<const std::uint8_t, 32> secret,
                                     std::span<const std::uint8_t, 32> peer_public);

}  // namespace nimbor::crypto
