#pragma once
// The token cipher: AES-256-CBC with PKCS#7 padding under a random IV, then HMAC-SHA-256 over IV and ciphertext.
// Byte form: IV (16), ciphertext (a multiple of 16, at least 16), MAC (32).
#include <cstddef>
#include <cstdint>
#include <functional>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/derive.hpp"
#include "nimbor/crypto/error.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"

namespace nimbor::crypto {

inline constexpr std::size_t kTokenIvLength = 16;
inline constexpr std::size_t kTokenMacLength = 32;
inline constexpr std::size_t kTokenMinLength = 64;
// Room that token_encrypt always finds enough, beyond the plaintext length.
inline constexpr std::size_t kTokenMaxOverhead = 64;

// The exact length of the token of an n-byte plaintext.
constexpr std::size_t token_length(std::size_t plaintext_length) {
  return plaintext_length - plaintext_length % 16 + kTokenMinLength;
}

class Token {
 public:
  Token(std::span<const std::uint8_t, 32> hmac_key, std::span<const std::uint8_t, 32> aes_key)
      : hmac_key_(hmac_key), aes_key_(aes_key) {}
  std::span<const std::uint8_t, 32> hmac_key() const { return hmac_key_.view(); }
  std::span<const std::uint8_t, 32> aes_key() const { return aes_key_.view(); }

 private:
  SecretBytes<32> hmac_key_;
  SecretBytes<32> aes_key_;
};

Token token_from_key(const DerivedKey& key);

// Draws the IV first, also when the call then fails. Writes the token to the front of `out` and returns its
// length; InvalidLength, with `out` untouched, when `out` is too small.
Result<std::size_t, CryptoError> token_encrypt(const Token& token, RandomSource& random, ByteView plaintext,
                                               MutableByteView out);
// The same for a plaintext held in two pieces, `head` then `body`, so that neither is copied to join them.
Result<std::size_t, CryptoError> token_encrypt(const Token& token, RandomSource& random, ByteView head, ByteView body,
                                               MutableByteView out);
// The same under an IV drawn before, which must not be used again.
Result<std::size_t, CryptoError> token_encrypt(const Token& token, std::span<const std::uint8_t, kTokenIvLength> iv,
                                               ByteView plaintext, MutableByteView out);

// The same over a plaintext of `plaintext_length` bytes that lies in `buffer` behind room for the IV, `buffer`
// being at least token_length(plaintext_length) long: the token is written over it, for a plaintext too large to
// hold twice.
Result<std::size_t, CryptoError> token_encrypt_in_place(const Token& token, RandomSource& random,
                                                        MutableByteView buffer, std::size_t plaintext_length);

// Checks the length, then the MAC, then the padding, then the room in `out`; returns the plaintext as the front
// of `out`. On an error `out` is untouched.
Result<MutableByteView, CryptoError> token_decrypt(const Token& token, ByteView token_bytes, MutableByteView out);
// Runs `count` jobs, each called once with its index, on any threads, and returns when all have finished.
using JobRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;
// Runs the jobs one after another on the calling thread.
void run_jobs_in_order(std::size_t count, const std::function<void(std::size_t)>& job);

// The same over the token's own bytes, for a token too large to hold twice: the plaintext is decrypted over the
// ciphertext and returned as the view of `token_bytes` behind the IV. On an error the bytes are untouched. Once
// the MAC has been checked, the blocks of a large token are decrypted in pieces as jobs of `run`: unlike
// encryption, CBC decryption of a block needs only the ciphertext block before it.
Result<MutableByteView, CryptoError> token_decrypt_in_place(const Token& token, MutableByteView token_bytes,
                                                            const JobRunner& run = run_jobs_in_order);

}  // namespace nimbor::crypto
