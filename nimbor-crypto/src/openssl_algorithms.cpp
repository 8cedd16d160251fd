#include "openssl_algorithms.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/prepare.hpp"

namespace nimbor::crypto {

const EVP_MD* sha256_md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) fatal("SHA-256 is not available");
  return md;
}

const EVP_MAC_CTX* hmac_sha256_template() {
  static EVP_MAC_CTX* const prepared = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (ctx == nullptr || EVP_MAC_CTX_set_params(ctx, params) != 1) fatal("HMAC-SHA-256 is not available");
    return ctx;
  }();
  return prepared;
}

const EVP_CIPHER* aes_256_cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) fatal("AES-256-CBC is not available");
  return cipher;
}

void prepare_primitives() {
  (void)sha256_md();
  (void)hmac_sha256_template();
  (void)aes_256_cbc();
}

}  // namespace nimbor::crypto
