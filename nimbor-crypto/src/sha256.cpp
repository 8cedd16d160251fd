#include "nimbor/crypto/sha256.hpp"

#include <openssl/evp.h>

#include "nimbor/crypto/fatal.hpp"
#include "openssl_algorithms.hpp"

namespace nimbor::crypto {
struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
  void init() {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) fatal("SHA-256 init failed");
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->init();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(ByteView data) {
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) fatal("SHA-256 update failed");
  return *this;
}

Sha256 Sha256::clone() const {
  Sha256 copy;
  if (EVP_MD_CTX_copy_ex(copy.state_->ctx, state_->ctx) != 1) fatal("SHA-256 copy failed");
  return copy;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1) fatal("SHA-256 final failed");
  state_->init();
  return digest;
}

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256_md(), nullptr) != 1) {
    fatal("SHA-256 failed");
  }
  return digest;
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Sha256Digest mac{};
  hmac_sha256(key, data, mac);
  return mac;
}

void hmac_sha256(ByteView key, ByteView data, std::span<std::uint8_t, 32> out) {
  // The prepared context is copied for every MAC: choosing the digest by name each time costs more than the MAC
  // of a short message.
  const EVP_MAC_CTX* prepared = hmac_sha256_template();
  // An empty key still needs a valid pointer.
  static const std::uint8_t no_key = 0;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(prepared);
  std::size_t length = 0;
  const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.empty() ? &no_key : key.data(), key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 && length == out.size();
  EVP_MAC_CTX_free(ctx);
  if (!ok) fatal("HMAC-SHA-256 failed");
}

}  // namespace nimbor::crypto
