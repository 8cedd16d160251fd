#include "nimbor/crypto/token.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "aes_256_cbc.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::crypto {

void run_jobs_in_order(std::size_t count, const std::function<void(std::size_t)>& job) {
  for (std::size_t i = 0; i < count; ++i) job(i);
}

Token token_from_key(const DerivedKey& key) {
  return Token(key.hmac_key(), key.aes_key());
}

Result<std::size_t, CryptoError> token_encrypt(const Token& token, RandomSource& random, ByteView plaintext,
                                               MutableByteView out) {
  return token_encrypt(token, random, plaintext, {}, out);
}

namespace {

Result<std::size_t, CryptoError> encrypt_pieces(const Token& token, std::span<const std::uint8_t, kTokenIvLength> iv,
                                                ByteView head, ByteView body, MutableByteView out) {
  const std::size_t length = head.size() + body.size();
  const std::size_t padded = length - length % 16 + 16;
  const std::size_t total = kTokenIvLength + padded + kTokenMacLength;
  if (out.size() < total) return unexpected(CryptoError::InvalidLength);

  std::copy(iv.begin(), iv.end(), out.begin());
  Aes256Cbc cbc(true, token.aes_key(), iv.data());
  // Whole blocks are encrypted where they lie; a block split between the pieces, and the tail with its padding,
  // go through a block of their own, so the plaintext is never copied whole.
  std::uint8_t* to = out.data() + kTokenIvLength;
  SecretBytes<16> block;
  std::size_t in_block = 0;
  for (ByteView piece : {head, body}) {
    if (in_block > 0) {
      const std::size_t take = std::min(16 - in_block, piece.size());
      std::copy_n(piece.data(), take, block.mutable_view().data() + in_block);
      in_block += take;
      piece = piece.subspan(take);
      if (in_block < 16) continue;
      cbc.run(block.data(), 16, to);
      to += 16;
      in_block = 0;
    }
    const std::size_t whole = piece.size() - piece.size() % 16;
    cbc.run(piece.data(), whole, to);
    to += whole;
    in_block = piece.size() - whole;
    std::copy_n(piece.data() + whole, in_block, block.mutable_view().data());
  }
  std::fill(block.mutable_view().begin() + static_cast<std::ptrdiff_t>(in_block), block.mutable_view().end(),
            static_cast<std::uint8_t>(16 - in_block));
  cbc.run(block.data(), 16, to);

  const auto signed_part = out.first(kTokenIvLength + padded);
  hmac_sha256(token.hmac_key(), signed_part, out.subspan(kTokenIvLength + padded).first<kTokenMacLength>());
  return total;
}

}  // namespace

Result<std::size_t, CryptoError> token_encrypt(const Token& token, RandomSource& random, ByteView head, ByteView body,
                                               MutableByteView out) {
  std::array<std::uint8_t, kTokenIvLength> iv{};
  random.fill(iv);
  return encrypt_pieces(token, iv, head, body, out);
}

Result<std::size_t, CryptoError> token_encrypt(const Token& token, std::span<const std::uint8_t, kTokenIvLength> iv,
                                               ByteView plaintext, MutableByteView out) {
  return encrypt_pieces(token, iv, plaintext, {}, out);
}

Result<std::size_t, CryptoError> token_encrypt_in_place(const Token& token, RandomSource& random,
                                                        MutableByteView buffer, std::size_t plaintext_length) {
  std::array<std::uint8_t, kTokenIvLength> iv{};
  random.fill(iv);
  if (buffer.size() < kTokenIvLength + plaintext_length) return unexpected(CryptoError::InvalidLength);
  // Whole blocks are encrypted where they lie and the tail goes through a block of its own, so the ciphertext
  // only ever overwrites plaintext already read.
  return encrypt_pieces(token, iv, buffer.subspan(kTokenIvLength, plaintext_length), {}, buffer);
}

namespace {

// Checks the length, then the MAC, then the padding; returns the plaintext length, with the plaintext of the last
// block in `last`. The last block is decrypted first, with the block before it as its IV, so the padding is checked
// before anything reaches the caller's buffer. The cipher that opened it is left in `cbc` for the body.
Result<std::size_t, CryptoError> open_last_block(const Token& token, ByteView token_bytes,
                                                 std::optional<Aes256Cbc>& cbc, SecretBytes<16>& last) {
  const std::size_t m = token_bytes.size();
  if (m < kTokenMinLength || m % 16 != 0) return unexpected(CryptoError::InvalidLength);

  const Sha256Digest mac = hmac_sha256(token.hmac_key(), token_bytes.first(m - kTokenMacLength));
  if (CRYPTO_memcmp(mac.data(), token_bytes.data() + m - kTokenMacLength, kTokenMacLength) != 0) {
    return unexpected(CryptoError::MacMismatch);
  }

  const std::size_t c = m - kTokenIvLength - kTokenMacLength;
  const std::uint8_t* ciphertext = token_bytes.data() + kTokenIvLength;
  cbc.emplace(false, token.aes_key(), c == 16 ? token_bytes.data() : ciphertext + c - 32);
  cbc->run(ciphertext + c - 16, 16, last.mutable_view().data());
  const std::uint8_t pad = last.view()[15];
  if (pad < 1 || pad > 16) return unexpected(CryptoError::InvalidLength);
  for (std::size_t i = 16 - pad; i < 15; ++i) {
    if (last.view()[i] != pad) return unexpected(CryptoError::InvalidLength);
  }
  return c - pad;
}

// Ciphertext decrypted by one job.
constexpr std::size_t kDecryptPiece = std::size_t{1} << 20;

// Decrypts every block but the last to `out`, which may be the ciphertext itself, and puts the last block's
// plaintext behind them. A large token goes in pieces as jobs of `run`; each piece starts from the ciphertext
// block before it, which the piece before overwrites when decrypting in place, so those blocks are copied first.
void decrypt_body(const Token& token, ByteView token_bytes, std::optional<Aes256Cbc>& cbc, const SecretBytes<16>& last,
                  std::size_t plain_length, std::uint8_t* out, const JobRunner& run) {
  const std::size_t body = token_bytes.size() - kTokenIvLength - kTokenMacLength - 16;
  const std::uint8_t* const blocks = token_bytes.data() + kTokenIvLength;
  const std::size_t pieces = std::max<std::size_t>(1, (body + kDecryptPiece - 1) / kDecryptPiece);
  std::vector<std::array<std::uint8_t, 16>> later_ivs(pieces - 1);
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    std::copy_n(blocks + piece * kDecryptPiece - 16, 16, later_ivs[piece - 1].data());
  }
  auto decrypt_piece = [&](std::size_t piece) {
    const std::size_t at = piece * kDecryptPiece;
    Aes256Cbc piece_cbc(false, token.aes_key(), piece == 0 ? token_bytes.data() : later_ivs[piece - 1].data());
    piece_cbc.run(blocks + at, std::min(kDecryptPiece, body - at), out + at);
  };
  // A token of one piece, every packet's, goes on with the cipher that opened its last block, from the token's IV,
  // and without the runner's indirection.
  if (pieces == 1 && body > 0) {
    cbc->restart(token_bytes.data());
    cbc->run(blocks, body, out);
  } else if (pieces > 1) {
    // Each job keys its own thread's context, this thread's among them.
    cbc.reset();
    run(pieces, decrypt_piece);
  }
  std::copy_n(last.data(), plain_length - body, out + body);
}

}  // namespace

Result<MutableByteView, CryptoError> token_decrypt(const Token& token, ByteView token_bytes, MutableByteView out) {
  std::optional<Aes256Cbc> cbc;
  SecretBytes<16> last;
  const auto plain_length = open_last_block(token, token_bytes, cbc, last);
  if (!plain_length) return unexpected(plain_length.error());
  if (out.size() < *plain_length) return unexpected(CryptoError::InvalidLength);
  decrypt_body(token, token_bytes, cbc, last, *plain_length, out.data(), run_jobs_in_order);
  return out.first(*plain_length);
}

Result<MutableByteView, CryptoError> token_decrypt_in_place(const Token& token, MutableByteView token_bytes,
                                                            const JobRunner& run) {
  std::optional<Aes256Cbc> cbc;
  SecretBytes<16> last;
  const auto plain_length = open_last_block(token, token_bytes, cbc, last);
  if (!plain_length) return unexpected(plain_length.error());
  decrypt_body(token, token_bytes, cbc, last, *plain_length, token_bytes.data() + kTokenIvLength, run);
  return token_bytes.subspan(kTokenIvLength, *plain_length);
}

}  // namespace nimbor::crypto
