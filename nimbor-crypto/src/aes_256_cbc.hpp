#pragma once
// AES-256 in CBC mode over whole blocks, on OpenSSL's rounds; padding is the caller's.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace nimbor::crypto {

// One key and one chain: each `run` goes on from the last block of the one before. The thread's context for the
// direction is re-keyed for the object and its key schedule overwritten when the object goes, so only one object
// per direction may be alive on a thread at a time.
class Aes256Cbc {
 public:
  Aes256Cbc(bool encrypt, std::span<const std::uint8_t, 32> key, const std::uint8_t* iv);
  ~Aes256Cbc();
  Aes256Cbc(const Aes256Cbc&) = delete;
  Aes256Cbc& operator=(const Aes256Cbc&) = delete;

  // Goes on under the same key from another IV.
  void restart(const std::uint8_t* iv);

  // `length` is a multiple of 16. `out` may be `in` itself, not a part of it elsewhere.
  void run(const std::uint8_t* in, std::size_t length, std::uint8_t* out);

 private:
  bool encrypt_;
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace nimbor::crypto
