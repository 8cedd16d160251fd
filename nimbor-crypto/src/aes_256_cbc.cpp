#include "aes_256_cbc.hpp"

#include <algorithm>
#include <array>

#include "nimbor/crypto/fatal.hpp"
#include "openssl_algorithms.hpp"

namespace nimbor::crypto {

Aes256Cbc::Aes256Cbc(bool encrypt, std::span<const std::uint8_t, 32> key, const std::uint8_t* iv)
    : encrypt_(encrypt), ctx_(aes_256_cbc_context(encrypt)) {
  // The cipher is already set, so this only expands the key: nothing is looked up.
  if (EVP_CipherInit_ex2(ctx_, nullptr, key.data(), iv, encrypt_ ? 1 : 0, nullptr) != 1) {
    fatal("AES-256-CBC init failed");
  }
}

Aes256Cbc::~Aes256Cbc() {
  // The context outlives the object: its schedule is replaced by that of a key of zeros.
  static constexpr std::array<std::uint8_t, 32> kNoKey{};
  if (EVP_CipherInit_ex2(ctx_, nullptr, kNoKey.data(), nullptr, encrypt_ ? 1 : 0, nullptr) != 1) {
    fatal("AES-256-CBC key wipe failed");
  }
}

void Aes256Cbc::restart(const std::uint8_t* iv) {
  if (EVP_CipherInit_ex2(ctx_, nullptr, nullptr, iv, encrypt_ ? 1 : 0, nullptr) != 1) fatal("AES-256-CBC init failed");
}

void Aes256Cbc::run(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  // The library takes int lengths, so large inputs go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (length > 0) {
    const std::size_t take = std::min(length, kSlice);
    int written = 0;
    if (EVP_CipherUpdate(ctx_, out, &written, in, static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take) {
      fatal("AES-256-CBC update failed");
    }
    in += take;
    out += take;
    length -= take;
  }
}

}  // namespace nimbor::crypto
