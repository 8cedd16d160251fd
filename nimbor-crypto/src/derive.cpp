#include "nimbor/crypto/derive.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::crypto {
namespace {

constexpr std::string_view kKdfInfo = "dravelin.kdf.v1";

ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void hkdf_sha256(std::optional<ByteView> salt, ByteView input_key_material, ByteView info, MutableByteView out) {
  if (out.size() > kHkdfMaxLength) fatal("HKDF-SHA-256 output length within 255*32 bytes");
  static const std::array<std::uint8_t, 32> zero_salt{};
  SecretBytes<32> prk;
  hmac_sha256(salt ? *salt : ByteView(zero_salt), input_key_material, prk.mutable_view());

  // T(i) = HMAC(PRK, T(i-1) | info | i); the block buffer holds secrets, so it lives in wiped storage.
  Bytes block_input;
  block_input.reserve(32 + info.size() + 1);
  SecretBytes<32> previous;
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    block_input.clear();
    if (counter > 1) block_input.insert(block_input.end(), previous.data(), previous.data() + 32);
    block_input.insert(block_input.end(), info.begin(), info.end());
    block_input.push_back(counter);
    hmac_sha256(prk.view(), block_input, previous.mutable_view());
    const std::size_t take = std::min<std::size_t>(32, out.size() - written);
    std::copy_n(previous.data(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
  wipe(block_input);
}

DerivedKey derive_key(ByteView input_key_material, std::span<const std::uint8_t, 16> salt) {
  SecretBytes<64> okm;
  hkdf_sha256(ByteView(salt), input_key_material, as_bytes(kKdfInfo), okm.mutable_view());
  return DerivedKey(okm.view());
}

}  // namespace nimbor::crypto
