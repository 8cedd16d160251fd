#include "nimbor/crypto/derive.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "keyed_hmac.hpp"
#include "nimbor/crypto/fatal.hpp"

namespace nimbor::crypto {
namespace {

constexpr std::string_view kKdfInfo = "dravelin.kdf.v1";

ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Extract and expand over the thread's HMAC, whose algorithm is fetched once. OpenSSL 3.0's own HKDF looks its HMAC
// and digest up by name in every derivation, and a context of it kept for the next one cannot be copied and misreads
// an empty info after a longer one.
void hkdf_sha256(std::optional<ByteView> salt, ByteView input_key_material, ByteView info, MutableByteView out) {
  if (out.size() > kHkdfMaxLength) fatal("HKDF-SHA-256 output length within 255*32 bytes");
  static const std::array<std::uint8_t, 32> zero_salt{};
  KeyedHmac hmac(salt ? *salt : ByteView(zero_salt));
  SecretBytes<32> prk;
  hmac.mac({input_key_material}, prk.mutable_view());
  // Every block of the output is a MAC under the pseudorandom key, which the context is keyed with once.
  hmac.rekey(prk.view());

  // T(i) = HMAC(PRK, T(i-1) | info | i), its pieces fed where they lie: joining them would put a copy of the
  // secret T(i-1) on the heap.
  SecretBytes<32> previous;
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    const ByteView chained = counter > 1 ? ByteView(previous.view()) : ByteView();
    hmac.mac({chained, info, ByteView(&counter, 1)}, previous.mutable_view());
    const std::size_t take = std::min<std::size_t>(32, out.size() - written);
    std::copy_n(previous.data(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
}

DerivedKey derive_key(ByteView input_key_material, std::span<const std::uint8_t, 16> salt) {
  SecretBytes<64> okm;
  hkdf_sha256(ByteView(salt), input_key_material, as_bytes(kKdfInfo), okm.mutable_view());
  return DerivedKey(okm.view());
}

}  // namespace nimbor::crypto
