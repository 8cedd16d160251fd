#pragma once
// Key derivation: HKDF-SHA-256, and the 64-byte key that every token is made from.
#include <cstdint>
#include <optional>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/secret.hpp"

namespace nimbor::crypto {

inline constexpr std::size_t kHkdfMaxLength = 255 * 32;

// Bytes 0..31 key the HMAC of a token, bytes 32..63 its AES cipher.
class DerivedKey {
 public:
  explicit DerivedKey(std::span<const std::uint8_t, 64> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t, 64> view() const { return bytes_.view(); }
  std::span<const std::uint8_t, 32> hmac_key() const { return bytes_.view().first<32>(); }
  std::span<const std::uint8_t, 32> aes_key() const { return bytes_.view().last<32>(); }

 private:
  SecretBytes<64> bytes_;
};

// HKDF-SHA-256 with the fixed info label of the protocol.
DerivedKey derive_key(ByteView input_key_material, std::span<const std::uint8_t, 16> salt);

// HKDF-SHA-256 into `out` (its size is the output length, at most kHkdfMaxLength). No salt means 32 zero bytes.
void hkdf_sha256(std::optional<ByteView> salt, ByteView input_key_material, ByteView info, MutableByteView out);

}  // namespace nimbor::crypto
