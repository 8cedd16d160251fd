/*
 * Hands out the fetched algorithms and the OpenSSL contexts the primitives run on. The algorithms
 * are function-local statics shared by all threads, while the contexts sit in one thread_local
 * struct, so a pointer from a context accessor must stay on the thread that asked for it. An
 * accessor fills its slot on first use and returns the same pointer afterwards, with whatever
 * state the last user left in it, so callers initialise before feeding data.
 */
#include "openssl_algorithms.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <array>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/prepare.hpp"
#include "sodium.hpp"

namespace nimbor::crypto {
namespace {

const EVP_CIPHER* aes_256_cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (cipher == nullptr) fatal("AES-256-CBC is not available");
  return cipher;
}

EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) fatal("HMAC is not available");
  return mac;
}

// The thread's contexts, freed with it; OpenSSL clears the key material it holds as it frees them.
struct Contexts {
  // Index 1 encrypts and index 0 decrypts, so a thread can have both directions keyed at once.
  std::array<EVP_CIPHER_CTX*, 2> cipher_by_direction{};
  EVP_MD_CTX* digest = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  Contexts() = default;
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;
  ~Contexts() {
    // OpenSSL's free functions accept null, so slots this thread never used need no check.
    for (EVP_CIPHER_CTX* ctx : cipher_by_direction) EVP_CIPHER_CTX_free(ctx);
    EVP_MD_CTX_free(digest);
    EVP_MAC_CTX_free(mac);
  }
};

thread_local Contexts contexts;

}  // namespace

EVP_CIPHER_CTX* aes_256_cbc_context(bool encrypt) {
  EVP_CIPHER_CTX*& ctx = contexts.cipher_by_direction[encrypt ? 1 : 0];
  if (ctx == nullptr) {
    ctx = EVP_CIPHER_CTX_new();
    // Padding stays off for the context's life: re-keying keeps it.
    if (ctx == nullptr || EVP_CipherInit_ex2(ctx, aes_256_cbc(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      fatal("AES-256-CBC context allocation failed");
    }
  }
  return ctx;
}

const EVP_MD* sha256_digest() {
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (digest == nullptr) fatal("SHA-256 is not available");
  return digest;
}

EVP_MD_CTX* sha256_context() {
  if (contexts.digest == nullptr) {
    contexts.digest = EVP_MD_CTX_new();
    if (contexts.digest == nullptr) fatal("SHA-256 context allocation failed");
  }
  return contexts.digest;
}

EVP_MAC_CTX* hmac_sha256_context() {
  if (contexts.mac == nullptr) {
    contexts.mac = EVP_MAC_CTX_new(hmac());
    // Setting the digest by name looks it up, so it is done once here.
    char digest_name[] = "SHA2-256";
    // A length of 0 makes OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    if (contexts.mac == nullptr || EVP_MAC_CTX_set_params(contexts.mac, params) != 1) {
      fatal("HMAC-SHA-256 context allocation failed");
    }
  }
  return contexts.mac;
}

// Only the calling thread's contexts are made here; another thread still makes its own on first
// use, but finds the algorithms already fetched.
void prepare_primitives() {
  ensure_sodium();
  (void)aes_256_cbc_context(true);
  (void)aes_256_cbc_context(false);
  (void)sha256_digest();
  (void)sha256_context();
  (void)hmac_sha256_context();
}

}  // namespace nimbor::crypto
