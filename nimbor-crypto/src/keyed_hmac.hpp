#pragma once
// HMAC-SHA-256 on the thread's MAC context, keyed once for any number of MACs under that key, as HKDF's expansion
// takes them. The context outlives the object: when the object goes, the copy of the key the context keeps and the
// states made from it are replaced by the empty key's. Only one object may be alive on a thread at a time.
#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::crypto {

class KeyedHmac {
 public:
  explicit KeyedHmac(ByteView key);
  ~KeyedHmac();
  KeyedHmac(const KeyedHmac&) = delete;
  KeyedHmac& operator=(const KeyedHmac&) = delete;

  // Replaces the key, and with it everything made from the old one.
  void rekey(ByteView key);
  // The MAC of the pieces one after another. `out` is written only once every piece has been read, so it may be
  // one of them.
  void mac(std::initializer_list<ByteView> pieces, std::span<std::uint8_t, 32> out);

 private:
  EVP_MAC_CTX* ctx_;
  // Whether a MAC has been taken since the key was set: the next one starts over from the key's states.
  bool used_ = false;
};

}  // namespace nimbor::crypto
