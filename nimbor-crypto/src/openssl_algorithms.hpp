#pragma once
// The OpenSSL algorithms the primitives use, each fetched once, and this thread's context for each, made once and
// kept for the thread's life: a lookup by name, or a fresh context, costs more than the work on a short message,
// most of all with cold caches, as a packet that arrives after a pause finds them. Each use re-keys the context.
#include <openssl/evp.h>

namespace nimbor::crypto {

// AES-256-CBC for one direction, padding off: the tokens pad by hand.
EVP_CIPHER_CTX* aes_256_cbc_context(bool encrypt);

const EVP_MD* sha256_digest();
// For digests taken in one call; each starts it over.
EVP_MD_CTX* sha256_context();

// HMAC over SHA-256, its digest set once.
EVP_MAC_CTX* hmac_sha256_context();

}  // namespace nimbor::crypto
