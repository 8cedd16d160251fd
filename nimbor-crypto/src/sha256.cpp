// SHA-256 over OpenSSL's plain digest state rather than its EVP layer: the same SHA-NI code, but without the
// provider dispatch and allocations around it, which on a short message cost several times the hashing, the
// more so when the caches are cold, as they are for a packet that arrives after a pause.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "nimbor/crypto/sha256.hpp"

#include <openssl/sha.h>

#include <array>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/crypto/secret.hpp"

namespace nimbor::crypto {
namespace {

constexpr std::size_t kBlockLength = 64;

void start(SHA256_CTX& ctx) {
  if (SHA256_Init(&ctx) != 1) fatal("SHA-256 init failed");
}

void feed(SHA256_CTX& ctx, ByteView data) {
  if (!data.empty() && SHA256_Update(&ctx, data.data(), data.size()) != 1) fatal("SHA-256 update failed");
}

void finish_into(SHA256_CTX& ctx, std::span<std::uint8_t, 32> out) {
  if (SHA256_Final(out.data(), &ctx) != 1) fatal("SHA-256 final failed");
}

void wipe_state(SHA256_CTX& ctx) {
  wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(&ctx), sizeof ctx));
}

}  // namespace

struct Sha256::State {
  SHA256_CTX ctx;
  ~State() { wipe_state(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  start(state_->ctx);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(ByteView data) {
  feed(state_->ctx, data);
  return *this;
}

Sha256 Sha256::clone() const {
  Sha256 copy;
  copy.state_->ctx = state_->ctx;
  return copy;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  finish_into(state_->ctx, digest);
  start(state_->ctx);
  return digest;
}

Sha256Digest sha256(ByteView data) {
  return sha256({data});
}

Sha256Digest sha256(std::initializer_list<ByteView> pieces) {
  SHA256_CTX ctx;
  start(ctx);
  for (const ByteView piece : pieces) feed(ctx, piece);
  Sha256Digest digest{};
  finish_into(ctx, digest);
  return digest;
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Sha256Digest mac{};
  hmac_sha256(key, data, mac);
  return mac;
}

void hmac_sha256(ByteView key, ByteView data, std::span<std::uint8_t, 32> out) {
  hmac_sha256(key, {data}, out);
}

// H((K ^ opad) | H((K ^ ipad) | data)), a key longer than a block replaced by its digest.
void hmac_sha256(ByteView key, std::initializer_list<ByteView> pieces, std::span<std::uint8_t, 32> out) {
  SecretBytes<kBlockLength> block_key;
  if (key.size() > kBlockLength) {
    SHA256_CTX ctx;
    start(ctx);
    feed(ctx, key);
    finish_into(ctx, block_key.mutable_view().first<32>());
    wipe_state(ctx);
  } else {
    std::copy(key.begin(), key.end(), block_key.mutable_view().begin());
  }
  SecretBytes<kBlockLength> pad;
  auto pad_with = [&](std::uint8_t mask) {
    for (std::size_t i = 0; i < kBlockLength; ++i) pad.mutable_view()[i] = block_key.data()[i] ^ mask;
    return ByteView(pad.view());
  };
  SecretBytes<32> inner;
  SHA256_CTX ctx;
  start(ctx);
  feed(ctx, pad_with(0x36));
  for (const ByteView piece : pieces) feed(ctx, piece);
  finish_into(ctx, inner.mutable_view());
  start(ctx);
  feed(ctx, pad_with(0x5c));
  feed(ctx, inner.view());
  finish_into(ctx, out);
  wipe_state(ctx);
}

}  // namespace nimbor::crypto
