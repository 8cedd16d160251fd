#include "nimbor/crypto/sha256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "nimbor/crypto/fatal.hpp"

namespace nimbor::crypto {
namespace {

// Fetched once: an implicit fetch on every call costs more than hashing a short message.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) fatal("SHA-256 is not available");
  return md;
}

}  // namespace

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
  if (key.size() > static_cast<std::size_t>(INT_MAX)) fatal("HMAC key too long");
  unsigned int length = 0;
  // An empty key still needs a valid pointer.
  static const std::uint8_t no_key = 0;
  const std::uint8_t* key_data = key.empty() ? &no_key : key.data();
  if (HMAC(sha256_md(), key_data, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) ==
      nullptr) {
    fatal("HMAC-SHA-256 failed");
  }
}

}  // namespace nimbor::crypto
