#include "keyed_hmac.hpp"

#include "nimbor/crypto/fatal.hpp"
#include "openssl_algorithms.hpp"

namespace nimbor::crypto {
namespace {

// The empty key is handed over as a key of no bytes: no key at all would mean the context's last one.
const std::uint8_t* key_bytes(ByteView key) {
  static constexpr std::uint8_t kNoBytes = 0;
  return key.empty() ? &kNoBytes : key.data();
}

}  // namespace

KeyedHmac::KeyedHmac(ByteView key) : ctx_(hmac_sha256_context()) {
  rekey(key);
}

KeyedHmac::~KeyedHmac() {
  if (EVP_MAC_init(ctx_, key_bytes({}), 0, nullptr) != 1) fatal("HMAC-SHA-256 key wipe failed");
}

void KeyedHmac::rekey(ByteView key) {
  if (EVP_MAC_init(ctx_, key_bytes(key), key.size(), nullptr) != 1) fatal("HMAC-SHA-256 init failed");
  used_ = false;
}

void KeyedHmac::mac(std::initializer_list<ByteView> pieces, std::span<std::uint8_t, 32> out) {
  // No key: the context starts over from the states of the one it has.
  if (used_ && EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) fatal("HMAC-SHA-256 init failed");
  used_ = true;
  for (const ByteView piece : pieces) {
    if (!piece.empty() && EVP_MAC_update(ctx_, piece.data(), piece.size()) != 1) fatal("HMAC-SHA-256 update failed");
  }
  std::size_t length = 0;
  if (EVP_MAC_final(ctx_, out.data(), &length, out.size()) != 1 || length != out.size()) {
    fatal("HMAC-SHA-256 final failed");
  }
}

}  // namespace nimbor::crypto
