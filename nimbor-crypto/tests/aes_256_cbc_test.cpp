#include "aes_256_cbc.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "hex.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "openssl_algorithms.hpp"

namespace nimbor::crypto {
namespace {

using test::from_hex;
using test::hex;

Bytes run_cbc(bool encrypt, ByteView key, ByteView iv, ByteView in) {
  Bytes out(in.size());
  Aes256Cbc cbc(encrypt, key.first<32>(), iv.data());
  cbc.run(in.data(), in.size(), out.data());
  return out;
}

// Plain OpenSSL without its padding: the reference.
Bytes reference_cbc(bool encrypt, ByteView key, ByteView iv, ByteView in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size());
  int n = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return out;
}

// The published CBC-AES256 example: four blocks under one key and IV.
const Bytes kKey = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv = from_hex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

TEST(Aes256Cbc, PublishedExampleBothWays) {
  EXPECT_EQ(hex(run_cbc(true, kKey, kIv, kPlain)), kCipher);
  EXPECT_EQ(run_cbc(false, kKey, kIv, from_hex(kCipher)), kPlain);
}

// Lengths of one block and many, under keys whose bytes all differ.
TEST(Aes256Cbc, MatchesOpenSslAtEveryLength) {
  const Bytes key = pattern(32, 7);
  const Bytes iv = pattern(16, 99);
  for (std::size_t blocks : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 100u}) {
    SCOPED_TRACE(blocks);
    const Bytes plain = pattern(blocks * 16, static_cast<std::uint8_t>(blocks));
    const Bytes cipher = run_cbc(true, key, iv, plain);
    EXPECT_EQ(cipher, reference_cbc(true, key, iv, plain));
    EXPECT_EQ(run_cbc(false, key, iv, cipher), plain);
  }
}

// A chain run in pieces gives the blocks of one run, in both directions, and decryption over its own input
// gives the same plaintext.
TEST(Aes256Cbc, RunsInPiecesAndInPlace) {
  const Bytes key = pattern(32, 3);
  const Bytes iv = pattern(16, 5);
  const Bytes plain = pattern(29 * 16, 11);
  const Bytes cipher = reference_cbc(true, key, iv, plain);
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt);
    const Bytes& in = encrypt ? plain : cipher;
    Bytes out(in.size());
    Aes256Cbc cbc(encrypt, ByteView(key).first<32>(), iv.data());
    std::size_t at = 0;
    for (std::size_t blocks : {1u, 9u, 3u, 16u}) {
      cbc.run(in.data() + at, blocks * 16, out.data() + at);
      at += blocks * 16;
    }
    EXPECT_EQ(out, encrypt ? cipher : plain);
  }
  Bytes in_place = cipher;
  Aes256Cbc cbc(false, ByteView(key).first<32>(), iv.data());
  cbc.run(in_place.data(), in_place.size(), in_place.data());
  EXPECT_EQ(in_place, plain);
}

// After a restart the blocks are those of a fresh chain from the new IV under the same key, in both directions.
TEST(Aes256Cbc, RestartGoesOnUnderTheSameKeyFromAnotherIv) {
  const Bytes key = pattern(32, 9);
  const Bytes first_iv = pattern(16, 1);
  const Bytes second_iv = pattern(16, 2);
  const Bytes in = pattern(5 * 16, 3);
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt);
    Aes256Cbc cbc(encrypt, ByteView(key).first<32>(), first_iv.data());
    Bytes out(in.size());
    cbc.run(in.data(), 3 * 16, out.data());
    cbc.restart(second_iv.data());
    cbc.run(in.data(), in.size(), out.data());
    EXPECT_EQ(out, reference_cbc(encrypt, key, second_iv, in));
  }
}

// The thread's context outlives each object: once the object goes, the context holds the schedule of a key of zeros,
// in both directions.
TEST(Aes256Cbc, TheKeyScheduleGoesWithTheObject) {
  const Bytes block = pattern(16, 1);
  const Bytes zero_key(32, 0);
  for (const bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt);
    EXPECT_EQ(run_cbc(encrypt, kKey, kIv, block), reference_cbc(encrypt, kKey, kIv, block));
    EVP_CIPHER_CTX* ctx = aes_256_cbc_context(encrypt);
    // A new IV alone: the context keeps whatever key schedule it was left with.
    ASSERT_EQ(EVP_CipherInit_ex2(ctx, nullptr, nullptr, kIv.data(), encrypt ? 1 : 0, nullptr), 1);
    Bytes out(16);
    int written = 0;
    ASSERT_EQ(EVP_CipherUpdate(ctx, out.data(), &written, block.data(), 16), 1);
    EXPECT_EQ(out, reference_cbc(encrypt, zero_key, kIv, block));
  }
}

}  // namespace
}  // namespace nimbor::crypto
