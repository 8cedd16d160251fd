#include "openssl_algorithms.hpp"

#include <array>

#include "aes_256_cbc.hpp"
#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/prepare.hpp"

namespace nimbor::crypto {

const EVP_CIPHER* aes_256_cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) fatal("AES-256-CBC is not available");
  return cipher;
}

EVP_CIPHER_CTX* aes_256_cbc_context(bool encrypt) {
  struct Contexts {
    std::array<EVP_CIPHER_CTX*, 2> by_direction{};
    ~Contexts() {
      for (EVP_CIPHER_CTX* ctx : by_direction) EVP_CIPHER_CTX_free(ctx);
    }
  };
  thread_local Contexts contexts;
  EVP_CIPHER_CTX*& ctx = contexts.by_direction[encrypt ? 1 : 0];
  if (ctx == nullptr) {
    ctx = EVP_CIPHER_CTX_new();
    // Padding stays off for the context's life: the tokens pad by hand.
    if (ctx == nullptr || EVP_CipherInit_ex2(ctx, aes_256_cbc(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      fatal("AES-256-CBC context allocation failed");
    }
  }
  return ctx;
}

void prepare_primitives() {
  // Looks at the CPU once; only OpenSSL's rounds need contexts.
  if (aes_backends().front() != AesBackend::OpenSsl) return;
  (void)aes_256_cbc_context(true);
  (void)aes_256_cbc_context(false);
}

}  // namespace nimbor::crypto
