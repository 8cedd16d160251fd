#pragma once
// The OpenSSL implementations the primitives use, each looked up once: a lookup by name costs more than the
// work on a short message.
#include <openssl/evp.h>

namespace nimbor::crypto {

const EVP_CIPHER* aes_256_cbc();
// This thread's AES-256-CBC context for one direction, made once and kept for the thread's life: making one for
// every token cost more than the cipher's work on a short one, most of all with cold caches.
EVP_CIPHER_CTX* aes_256_cbc_context(bool encrypt);

}  // namespace nimbor::crypto
