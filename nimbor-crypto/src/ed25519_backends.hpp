#pragma once
// The two ways to an Ed25519 signature, with the same bytes. Where the CPU has the 52-bit multiply-add in vector
// lanes, the signer's one costly step, the multiple of the base point, runs here with a point's four coordinates
// side by side; the hashes and the arithmetic modulo the group order stay libsodium's. Elsewhere all of it is
// libsodium's.
#include <cstdint>
#include <span>

#include "field25519_lanes.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/ed25519.hpp"

namespace nimbor::crypto {

// `secret` is the seed, then the public key.
Ed25519Signature ed25519_sign(std::span<const std::uint8_t, 64> secret, ByteView message, CurveBackend backend);

// The encoded point `scalar` times the base point, for a scalar below the group order. Only for a CPU where
// `vector_lanes_supported` holds.
void ed25519_base_multiple_in_lanes(std::span<const std::uint8_t, 32> scalar, std::span<std::uint8_t, 32> out);

}  // namespace nimbor::crypto
