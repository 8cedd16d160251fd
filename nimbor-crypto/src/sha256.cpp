/*
 * Computes SHA-256 either piecemeal, through an object that owns its context, or in one call on
 * the thread's shared context. The one-call functions start, feed and finish before they return,
 * so they can run between updates of a streaming object. HMAC goes through a temporary KeyedHmac.
 */
#include "nimbor/crypto/sha256.hpp"

#include <openssl/evp.h>

#include "keyed_hmac.hpp"
#include "nimbor/crypto/fatal.hpp"
#include "openssl_algorithms.hpp"

namespace nimbor::crypto {
namespace {

// Starting over with the digest already fetched looks nothing up.
void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex2(ctx, sha256_digest(), nullptr) != 1) fatal("SHA-256 init failed");
}

void feed(EVP_MD_CTX* ctx, ByteView data) {
  if (!data.empty() && EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) fatal("SHA-256 update failed");
}

Sha256Digest finish_digest(EVP_MD_CTX* ctx) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size()) fatal("SHA-256 final failed");
  return digest;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  State() {
    if (ctx == nullptr) fatal("SHA-256 context allocation failed");
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  start(state_->ctx);
}
// Defaulted here because destroying the state needs State's full definition. A moved-from object
// has no state left and may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(ByteView data) {
  feed(state_->ctx, data);
  return *this;
}

// Both go on independently: after "ab", a clone fed "c" finishes as the digest of "abc", the
// original still as that of "ab".
Sha256 Sha256::clone() const {
  Sha256 copy;
  if (EVP_MD_CTX_copy_ex(copy.state_->ctx, state_->ctx) != 1) fatal("SHA-256 copy failed");
  return copy;
}

Sha256Digest Sha256::finish() {
  const Sha256Digest digest = finish_digest(state_->ctx);
  // Finishing again without an update gives the digest of empty input.
  start(state_->ctx);
  return digest;
}

Sha256Digest sha256(ByteView data) {
  // The braces select the overload for pieces; without them this would call itself.
  return sha256({data});
}

Sha256Digest sha256(std::initializer_list<ByteView> pieces) {
  EVP_MD_CTX* ctx = sha256_context();
  start(ctx);
  for (const ByteView piece : pieces) feed(ctx, piece);
  return finish_digest(ctx);
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Sha256Digest mac{};
  hmac_sha256(key, data, mac);
  return mac;
}

void hmac_sha256(ByteView key, ByteView data, std::span<std::uint8_t, 32> out) {
  hmac_sha256(key, {data}, out);
}

void hmac_sha256(ByteView key, std::initializer_list<ByteView> pieces, std::span<std::uint8_t, 32> out) {
  // The temporary's destructor replaces the key as soon as the MAC is written. No other KeyedHmac
  // may be alive on this thread, since this one would take over its context.
  KeyedHmac(key).mac(pieces, out);
}

}  // namespace nimbor::crypto
