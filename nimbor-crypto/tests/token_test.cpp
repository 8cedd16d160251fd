/*
 * Checks the token format, which is a 16-byte IV, AES-256-CBC ciphertext with PKCS#7 padding, and
 * a 32-byte HMAC-SHA256 over both. One form of encryption is compared with OpenSSL called
 * directly, and the other forms (IV given, plaintext in two pieces, in place) are then compared
 * with that one. Decryption is tested for its order of checks, length first, then MAC, then
 * padding, and for leaving the caller's buffer alone when it refuses. Scripted random sources make
 * the IV, and with it the whole token, repeatable.
 */
#include "nimbor/crypto/token.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <thread>

#include "hex.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::crypto {
namespace {

// Multiplying by the odd 7 keeps the 64 bytes distinct, so the two halves differ: the MAC half
// starts with 1 and the AES half with 32 * 7 + 1 = 225. A mix-up of the halves therefore shows.
DerivedKey test_key() {
  std::array<std::uint8_t, 64> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return DerivedKey(bytes);
}

// Repeats after 256 bytes, not after 16, so neighbouring blocks differ and a block lost or swapped
// with its neighbour is noticed.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 5);
  return out;
}

// Gives the encryption the largest room a plaintext of this size can need, then trims to what was
// written. On failure the expectation is recorded and an empty vector comes back.
Bytes encrypt(const Token& token, ByteView plaintext, RandomSource& random) {
  Bytes out(plaintext.size() + kTokenMaxOverhead);
  const auto written = token_encrypt(token, random, plaintext, out);
  EXPECT_TRUE(written.has_value());
  out.resize(written.value_or(0));
  return out;
}

// A buffer as long as the token is more than the plaintext needs, so an InvalidLength seen through
// this helper is about the token and not about the room.
Result<Bytes, CryptoError> decrypt(const Token& token, ByteView bytes) {
  Bytes out(bytes.size());
  auto plain = token_decrypt(token, bytes, out);
  if (!plain) return unexpected(plain.error());
  return Bytes(plain->begin(), plain->end());
}

// AES-256-CBC straight from OpenSSL, with or without its own PKCS#7 padding.
Bytes openssl_cbc(bool encrypt_, std::span<const std::uint8_t, 32> key, ByteView iv, ByteView in, bool padding) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt_ ? 1 : 0);
  // With padding off, the input must be whole blocks, and a decryption hands back the padding
  // bytes for inspection instead of removing them.
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  // PKCS#7 adds up to 16 bytes, a full block when the input ends on a block edge.
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// A token with a correct MAC around a last block that decrypts to `last_block`.
Bytes token_with_last_block(const Token& token, const std::array<std::uint8_t, 16>& last_block) {
  const Bytes iv(16, 0x42);
  Bytes out = iv;
  // Padding is off so that the chosen block goes in unchanged and no second block follows it.
  const Bytes ct = openssl_cbc(true, token.aes_key(), iv, last_block, false);
  out.insert(out.end(), ct.begin(), ct.end());
  // Taken over IV and ciphertext before the MAC is appended, so decryption gets past the MAC and
  // reaches the padding.
  const auto mac = hmac_sha256(token.hmac_key(), out);
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

}  // namespace

TEST(Token, ByteFormIsIvThenOpenSslCiphertextThenMacOverBoth) {
  const DerivedKey key = test_key();
  const Token token = token_from_key(key);
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
    SCOPED_TRACE(n);
    const Bytes iv = test::from_hex("000102030405060708090a0b0c0d0e0f");
    // The script is the IV itself, so the token has to start with these 16 bytes.
    ScriptedRandom random(iv);
    const Bytes plaintext = pattern(n);
    const Bytes bytes = encrypt(token, plaintext, random);
    ASSERT_EQ(bytes.size(), token_length(n));
    // The length worked out by hand: for n = 17 it is 17 - 1 + 64 = 80, made of 16 for the IV, 32
    // of ciphertext and 32 of MAC.
    EXPECT_EQ(bytes.size(), n - n % 16 + 64);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), iv);
    // The AES key is the second half of the derived key, the MAC key the first.
    const Bytes expected_ct = openssl_cbc(true, key.aes_key(), iv, plaintext, true);
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end() - 32), expected_ct);
    const auto mac = hmac_sha256(key.hmac_key(), ByteView(bytes).first(bytes.size() - 32));
    EXPECT_EQ(Bytes(bytes.end() - 32, bytes.end()), Bytes(mac.begin(), mac.end()));
    EXPECT_EQ(decrypt(token, bytes), plaintext);
  }
}

TEST(Token, EmptyPlaintextIsOneFullBlockOfPadding) {
  const DerivedKey key = test_key();
  const Token token = token_from_key(key);
  ScriptedRandom random;
  const Bytes bytes = encrypt(token, {}, random);
  ASSERT_EQ(bytes.size(), 64u);
  // Decrypted without padding removal, so the padding itself can be seen: sixteen bytes of value
  // 16.
  const Bytes block =
      openssl_cbc(false, key.aes_key(), ByteView(bytes).first(16), ByteView(bytes).subspan(16, 16), false);
  EXPECT_EQ(block, Bytes(16, 16));
  EXPECT_EQ(decrypt(token, bytes), Bytes{});
}

TEST(Token, EncryptNeedsRoomForTheWholeTokenAndDrawsTheIvEvenWhenItFails) {
  const Token token = token_from_key(test_key());
  const Bytes plaintext = pattern(16);
  ScriptedRandom random;
  // A 16-byte plaintext gets a whole block of padding and needs 16 + 32 + 32 = 80 bytes; this is
  // one short.
  Bytes small(79, 0xAA);
  EXPECT_EQ(token_encrypt(token, random, plaintext, small), unexpected(CryptoError::InvalidLength));
  // The draw comes before the check for room, so a refused call still moves the random source on
  // by one IV.
  EXPECT_EQ(random.drawn(), 16u);
  EXPECT_EQ(small, Bytes(79, 0xAA));
  Bytes exact(80);
  EXPECT_EQ(token_encrypt(token, random, plaintext, exact), 80u);
}

TEST(Token, AnIvDrawnBeforeGivesTheTokenOfTheSameIvDrawnInside) {
  const Token token = token_from_key(test_key());
  const Bytes iv = test::from_hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  for (std::size_t n : {0u, 17u, 48u}) {
    SCOPED_TRACE(n);
    ScriptedRandom random(iv);
    const Bytes drawn_inside = encrypt(token, pattern(n), random);
    Bytes out(n + kTokenMaxOverhead);
    // This form takes the IV from the caller and draws nothing, so a fresh IV for each token is up
    // to the caller.
    const auto written = token_encrypt(token, ByteView(iv).first<16>(), pattern(n), out);
    ASSERT_TRUE(written);
    out.resize(*written);
    EXPECT_EQ(out, drawn_inside);
    Bytes small(token_length(n) - 1, 0xAA);
    EXPECT_EQ(token_encrypt(token, ByteView(iv).first<16>(), pattern(n), small),
              unexpected(CryptoError::InvalidLength));
    EXPECT_EQ(small, Bytes(token_length(n) - 1, 0xAA));
  }
}

TEST(Token, SameKeyAndPlaintextTwiceDiffersInEveryPart) {
  const Token token = token_from_key(test_key());
  // The system source instead of a scripted one, because two scripted sources would repeat the IV.
  OsRandom random;
  const Bytes a = encrypt(token, pattern(20), random);
  const Bytes b = encrypt(token, pattern(20), random);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(Bytes(a.begin() + 16, a.end() - 32), Bytes(b.begin() + 16, b.end() - 32));
  EXPECT_NE(Bytes(a.end() - 32, a.end()), Bytes(b.end() - 32, b.end()));
}

TEST(Token, LengthsThatNoTokenHasAreRefusedBeforeTheMac) {
  const Token token = token_from_key(test_key());
  // A token is a multiple of 16 and at least 64 bytes long. 48 is a multiple, but after IV and MAC
  // it leaves no ciphertext block, and even an empty plaintext has one.
  for (std::size_t m : {0u, 16u, 48u, 63u, 65u, 79u, 81u}) {
    // Such lengths fail the same way whatever the bytes, so no MAC was needed to decide.
    EXPECT_EQ(decrypt(token, Bytes(m, 0)), unexpected(CryptoError::InvalidLength)) << m;
  }
}

TEST(Token, AnyFlippedBitFailsTheMac) {
  const Token token = token_from_key(test_key());
  ScriptedRandom random;
  const Bytes good = encrypt(token, pattern(5), random);
  // Five bytes give a 64-byte token, so 512 flips run through the IV, the one ciphertext block and
  // the MAC. The flips in the IV show that the MAC covers it too.
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes bad = good;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ASSERT_EQ(decrypt(token, bad), unexpected(CryptoError::MacMismatch)) << bit;
  }
}

TEST(Token, BadPaddingBehindAGoodMacIsInvalidLength) {
  const Token token = token_from_key(test_key());
  // The last byte tells the length of the padding and must be 1 to 16, so 0 and 17 lie just
  // outside the range.
  std::array<std::uint8_t, 16> zero_pad{};
  std::array<std::uint8_t, 16> pad_17{};
  pad_17[15] = 17;
  std::array<std::uint8_t, 16> disagreeing{};
  disagreeing.fill(4);
  // The last byte says 4, so bytes 12 to 15 must all be 4; byte 13 breaks that.
  disagreeing[13] = 3;
  for (const auto& block : {zero_pad, pad_17, disagreeing}) {
    EXPECT_EQ(decrypt(token, token_with_last_block(token, block)), unexpected(CryptoError::InvalidLength));
  }
  // The MAC comes first: the same bad padding under a broken MAC reports the MAC.
  Bytes both = token_with_last_block(token, zero_pad);
  both.back() ^= 1;
  EXPECT_EQ(decrypt(token, both), unexpected(CryptoError::MacMismatch));
  // A full block of sixteens is the empty plaintext.
  std::array<std::uint8_t, 16> full_pad{};
  full_pad.fill(16);
  EXPECT_EQ(decrypt(token, token_with_last_block(token, full_pad)), Bytes{});
}

TEST(Token, DecryptNeedsRoomForThePlaintextOnlyAndLeavesTheBufferOnFailure) {
  const Token token = token_from_key(test_key());
  ScriptedRandom random;
  const Bytes plaintext = pattern(40);
  const Bytes bytes = encrypt(token, plaintext, random);
  Bytes short_out(39, 0xAA);
  EXPECT_EQ(token_decrypt(token, bytes, short_out), unexpected(CryptoError::InvalidLength));
  EXPECT_EQ(short_out, Bytes(39, 0xAA));
  // The ciphertext of 40 bytes is 48 long, but the caller owes room for 40: the 8 bytes of padding
  // must not be written to the output.
  Bytes exact(40);
  auto plain = token_decrypt(token, bytes, exact);
  ASSERT_TRUE(plain);
  EXPECT_EQ(Bytes(plain->begin(), plain->end()), plaintext);

  Bytes bad = bytes;
  // Byte 20 lies in the ciphertext, which starts at 16.
  bad[20] ^= 1;
  Bytes untouched(bytes.size(), 0xAA);
  EXPECT_EQ(token_decrypt(token, bad, untouched), unexpected(CryptoError::MacMismatch));
  EXPECT_EQ(untouched, Bytes(bytes.size(), 0xAA));
}

TEST(Token, APlaintextInTwoPiecesGivesTheTokenOfTheWhole) {
  const Token token = token_from_key(test_key());
  // Splits before, inside and after a block, with heads and bodies that end inside a block or on its edge.
  for (std::size_t head_size : {0u, 1u, 4u, 15u, 16u, 17u, 33u}) {
    for (std::size_t body_size : {0u, 1u, 11u, 12u, 15u, 16u, 40u}) {
      const Bytes whole = pattern(head_size + body_size);
      const ByteView head = ByteView(whole).first(head_size);
      const ByteView body = ByteView(whole).subspan(head_size);
      // Two sources without a script count from 0 alike, so both tokens get the same IV and can be
      // compared whole.
      ScriptedRandom one_random;
      ScriptedRandom two_random;
      Bytes two(whole.size() + kTokenMaxOverhead);
      two.resize(token_encrypt(token, two_random, head, body, two).value());
      EXPECT_EQ(two, encrypt(token, whole, one_random)) << head_size << " + " << body_size;
    }
  }
}

TEST(Token, InPlaceEncryptGivesTheTokenOfThePlaintextThatLayBehindTheIv) {
  const Token token = token_from_key(test_key());
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4'100u, 3'000'001u}) {
    const Bytes plaintext = pattern(size);
    Bytes buffer(token_length(size));
    // The caller leaves the first 16 bytes free for the IV; the rest of the buffer behind the
    // plaintext takes padding and MAC.
    std::ranges::copy(plaintext, buffer.begin() + kTokenIvLength);
    ScriptedRandom in_place_random;
    // The token fills the buffer to the end: 4100 bytes of plaintext make 4100 - 4 + 64 = 4160.
    EXPECT_EQ(token_encrypt_in_place(token, in_place_random, buffer, size).value(), buffer.size()) << size;
    ScriptedRandom random;
    EXPECT_EQ(buffer, encrypt(token, plaintext, random)) << size;
  }
  Bytes short_buffer(token_length(20) - 1);
  ScriptedRandom random;
  const auto refused = token_encrypt_in_place(token, random, short_buffer, 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CryptoError::InvalidLength);
}

TEST(Token, InPlaceDecryptLeavesThePlaintextBehindTheIvAndRefusesWhatTheOtherRefuses) {
  const Token token = token_from_key(test_key());
  OsRandom random;
  // Empty, within one block, block-aligned (a full block of padding), several blocks, larger than one slice of work.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 40u, (1u << 20) + 3}) {
    const Bytes plaintext = pattern(n);
    Bytes bytes = encrypt(token, plaintext, random);
    auto plain = token_decrypt_in_place(token, bytes);
    ASSERT_TRUE(plain) << n;
    // The plaintext is a view into the token's own buffer, so it lives no longer than that buffer.
    EXPECT_EQ(plain->data(), bytes.data() + kTokenIvLength) << n;
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), plaintext) << n;
  }
  // In pieces, the pieces decrypted at once and in any order: each starts from a copy of the block before it.
  const JobRunner backwards_at_once = [](std::size_t count, const std::function<void(std::size_t)>& job) {
    std::vector<std::thread> threads;
    for (std::size_t i = count; i-- > 0;) threads.emplace_back(job, i);
    // The runner may return only when all jobs are done, since the plaintext is read right after;
    // destroying a thread that was not joined would also end the program.
    for (auto& thread : threads) thread.join();
  };
  // Ciphertexts around 1 MiB: (1 << 20) - 17 pads to one block less than a MiB, 1 << 20 to one
  // block more and (1 << 20) + 16 to two more.
  for (std::size_t n : {0u, 17u, (1u << 20) - 17, 1u << 20, (1u << 20) + 16, (3u << 20) + 5}) {
    const Bytes plaintext = pattern(n);
    Bytes bytes = encrypt(token, plaintext, random);
    auto plain = token_decrypt_in_place(token, bytes, backwards_at_once);
    ASSERT_TRUE(plain) << n;
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), plaintext) << n;
  }
  std::array<std::uint8_t, 16> zero_pad{};
  Bytes flipped = encrypt(token, pattern(40), random);
  flipped[20] ^= 1;
  const struct {
    const char* name;
    Bytes bytes;
    CryptoError error;
  } refused[] = {
      {"length", Bytes(65, 0), CryptoError::InvalidLength},
      {"mac", flipped, CryptoError::MacMismatch},
      {"padding", token_with_last_block(token, zero_pad), CryptoError::InvalidLength},
  };
  for (const auto& c : refused) {
    Bytes bytes = c.bytes;
    EXPECT_EQ(token_decrypt_in_place(token, bytes), unexpected(c.error)) << c.name;
    // Holds for the padding case as well, where the MAC is right: a refusal must not leave a
    // partly decrypted buffer behind.
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(Token, SwappedKeyHalvesDoNotDecrypt) {
  const DerivedKey key = test_key();
  std::array<std::uint8_t, 64> swapped{};
  // DerivedKey takes the MAC key first, so putting the AES key there swaps the roles. The MAC is
  // then checked under the wrong key and fails before anything is decrypted.
  std::copy(key.aes_key().begin(), key.aes_key().end(), swapped.begin());
  std::copy(key.hmac_key().begin(), key.hmac_key().end(), swapped.begin() + 32);
  ScriptedRandom random;
  const Bytes bytes = encrypt(token_from_key(key), pattern(33), random);
  EXPECT_EQ(decrypt(token_from_key(DerivedKey(swapped)), bytes), unexpected(CryptoError::MacMismatch));
}

TEST(Token, LargePlaintextRoundTrips) {
  const Token token = token_from_key(test_key());
  OsRandom random;
  const Bytes plaintext = pattern((std::size_t{1} << 24) + 3);
  EXPECT_EQ(decrypt(token, encrypt(token, plaintext, random)), plaintext);
}

// Pins the exact texts, so rewording a message or renaming a value has to be done here too.
// InvalidLength also stands for bad padding, as the tests above show.
TEST(CryptoError, DisplayAndDebugForms) {
  EXPECT_EQ(display(CryptoError::MacMismatch), "MAC verification failed");
  EXPECT_EQ(display(CryptoError::InvalidLength), "invalid buffer length");
  EXPECT_EQ(display(CryptoError::InvalidKey), "invalid key material");
  EXPECT_EQ(debug(CryptoError::MacMismatch), "MacMismatch");
  EXPECT_EQ(debug(CryptoError::InvalidLength), "InvalidLength");
  EXPECT_EQ(debug(CryptoError::InvalidKey), "InvalidKey");
}

}  // namespace nimbor::crypto
