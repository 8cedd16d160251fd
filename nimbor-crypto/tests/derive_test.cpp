/*
 * Checks hkdf_sha256 against fixed vectors and against OpenSSL's HKDF, then derive_key against
 * that same reference. The vectors pin exact bytes without a second implementation, and the
 * comparison extends the check to lengths they leave out. The remaining tests cover an absent
 * salt, empty output and a length over the limit.
 */
#include "nimbor/crypto/derive.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>

#include "hex.hpp"

namespace nimbor::crypto {
using test::from_hex;
using test::hex;
using test::text_bytes;

namespace {

// The size of the buffer is what tells hkdf_sha256 how much to produce.
Bytes hkdf(std::optional<ByteView> salt, ByteView ikm, ByteView info, std::size_t length) {
  Bytes out(length);
  hkdf_sha256(salt, ikm, info, out);
  return out;
}

// OpenSSL's own HKDF, as an independent reference.
Bytes openssl_hkdf(ByteView salt, ByteView ikm, ByteView info, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // A writable array, and the const_casts below, because the construct functions take non-const
  // pointers; the derivation only reads through them.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  // An ASSERT would not compile here, as it returns void from a function that returns bytes.
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

const Bytes kIkm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");

}  // namespace

TEST(Hkdf, PublishedVectors) {
  // 42 bytes are one full 32-byte block and 10 bytes of the second.
  EXPECT_EQ(hex(hkdf(ByteView(from_hex("000102030405060708090a0b0c")), kIkm, from_hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Inputs longer than a block, and an output of three blocks that ends inside the third.
  const auto eighty_from = [](unsigned first) {
    // The three inputs below run from 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff, so no byte
    // wraps. An 80-byte salt also exceeds HMAC's 64-byte block, so it is hashed before it serves
    // as the key.
    Bytes out(80);
    for (unsigned i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
  };
  EXPECT_EQ(
      hex(hkdf(ByteView(eighty_from(0x60)), eighty_from(0x00), eighty_from(0xb0), 82)),
      "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
      "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  // Empty salt and info.
  EXPECT_EQ(hex(hkdf(ByteView(), kIkm, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, AbsentSaltIs32ZeroBytesAndZeroLengthIsEmpty) {
  const std::array<std::uint8_t, 32> zeros{};
  // 80 bytes take two full blocks and half of a third, so the chaining between blocks is compared
  // as well.
  EXPECT_EQ(hkdf(std::nullopt, kIkm, text_bytes("i"), 80), hkdf(ByteView(zeros), kIkm, text_bytes("i"), 80));
  // The result has no bytes whatever happens inside; what counts is that the call accepts an empty
  // output and returns.
  EXPECT_TRUE(hkdf(std::nullopt, kIkm, {}, 0).empty());
}

TEST(Hkdf, MatchesOpenSslAtEveryBlockBoundaryUpToTheLimit) {
  const Bytes salt = from_hex("00112233445566778899aabbccddeeff");
  // 31, 32 and 33 surround the first block boundary. 8160 is 255 * 32, the most HKDF can give
  // because its block counter is a single byte, and 8159 cuts one byte off that last block.
  for (std::size_t length : {1u, 31u, 32u, 33u, 64u, 100u, 8159u, 8160u}) {
    EXPECT_EQ(hkdf(ByteView(salt), kIkm, text_bytes("info"), length),
              openssl_hkdf(salt, kIkm, text_bytes("info"), length))
        << length;
  }
}

TEST(HkdfDeathTest, MoreThanTheLimitEndsTheProcess) {
  // The call runs in a child process, which must exit with code 101. The message is matched as a
  // regular expression, hence the escaped star.
  EXPECT_EXIT(hkdf(std::nullopt, kIkm, {}, kHkdfMaxLength + 1), testing::ExitedWithCode(101),
              "HKDF-SHA-256 output length within 255\\*32 bytes");
}

TEST(DeriveKey, IsHkdfWithTheProtocolLabelAndSplitsIntoHmacThenAesKey) {
  const std::array<std::uint8_t, 16> salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const DerivedKey key = derive_key(text_bytes("shared secret"), salt);
  // The label is spelled out as the info input, so changing it in derive_key fails this test.
  const Bytes expected = openssl_hkdf(salt, text_bytes("shared secret"), text_bytes("dravelin.kdf.v1"), 64);
  EXPECT_TRUE(std::ranges::equal(key.view(), expected));
  EXPECT_TRUE(std::ranges::equal(key.hmac_key(), ByteView(expected).first(32)));
  EXPECT_TRUE(std::ranges::equal(key.aes_key(), ByteView(expected).last(32)));

  // The same inputs must give the same key again, with nothing random or left over from the first
  // call.
  EXPECT_TRUE(std::ranges::equal(derive_key(text_bytes("shared secret"), salt).view(), key.view()));
  auto other_salt = salt;
  // Flips one bit of the last byte, 16 to 17, so a derivation that ignored the end of the salt
  // would be noticed.
  other_salt[15] ^= 1;
  EXPECT_FALSE(std::ranges::equal(derive_key(text_bytes("shared secret"), other_salt).view(), key.view()));
}

}  // namespace nimbor::crypto
