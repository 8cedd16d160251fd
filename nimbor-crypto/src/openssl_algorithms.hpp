#pragma once
// The OpenSSL implementations the primitives use, each looked up once: a lookup by name costs more than the
// work on a short message.
#include <openssl/evp.h>

namespace nimbor::crypto {

const EVP_MD* sha256_md();
// An HMAC context with SHA-256 already chosen; callers copy it per MAC.
const EVP_MAC_CTX* hmac_sha256_template();
const EVP_CIPHER* aes_256_cbc();

}  // namespace nimbor::crypto
