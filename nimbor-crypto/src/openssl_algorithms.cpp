#include "openssl_algorithms.hpp"

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/prepare.hpp"

namespace nimbor::crypto {

const EVP_CIPHER* aes_256_cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) fatal("AES-256-CBC is not available");
  return cipher;
}

void prepare_primitives() {
  (void)aes_256_cbc();
}

}  // namespace nimbor::crypto
