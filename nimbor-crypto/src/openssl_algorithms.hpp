#pragma once
// The OpenSSL implementations the primitives use, each looked up once: a lookup by name costs more than the
// work on a short message.
#include <openssl/evp.h>

namespace nimbor::crypto {

const EVP_CIPHER* aes_256_cbc();

}  // namespace nimbor::crypto
