/*
 * Checks X25519 against published results: single calls, a chain of a thousand calls, and a key
 * agreement seen from both sides. It also fixes what small-order peer keys give, and that moving a
 * SecretBytes wipes its source. Keys are written as hex in little-endian byte order, and secrets
 * are compared through their view.
 */
#include "nimbor/crypto/x25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hex.hpp"
#include "nimbor/crypto/random.hpp"

namespace nimbor::crypto {
using test::from_hex;
using test::hex;

namespace {

// The text must hold at most 32 bytes, as the copy does not check; a shorter one is filled up with
// zeros.
std::array<std::uint8_t, 32> key32(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  const Bytes bytes = from_hex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

// Both published function vectors: unclamped scalars, and a u-coordinate with its ignored top bit set.
TEST(X25519, PublishedFunctionVectors) {
  // Clamping belongs to the function, not to the caller: the first scalar starts with a5 and ends
  // with c4, which are used as a0 and 44. The second u ends with 93 and is read as 13.
  const struct {
    const char* scalar;
    const char* u;
    const char* out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(x25519_shared_secret(key32(c.scalar), key32(c.u)).view()), c.out) << c.scalar;
  }
}

TEST(X25519, PublishedIterations) {
  auto k = key32("0900000000000000000000000000000000000000000000000000000000000000");
  auto u = k;
  for (int i = 1; i <= 1000; ++i) {
    const auto next = x25519_shared_secret(k, u);
    // u must take the old k before the copy below overwrites it; the other way round, both would
    // hold the new value.
    u = k;
    std::copy(next.view().begin(), next.view().end(), k.begin());
    // Checked after one step as well, so a broken function can be told from an error that shows
    // only later in the chain.
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, PublishedKeyAgreement) {
  const auto alice = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_public_key(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public_key(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own secret with the other's public key, and both products are the same
  // point.
  EXPECT_EQ(hex(x25519_shared_secret(alice, x25519_public_key(bob)).view()), shared);
  EXPECT_EQ(hex(x25519_shared_secret(bob, x25519_public_key(alice)).view()), shared);
}

// Points of small order, some written at or above the prime or with the ignored top bit set.
TEST(X25519, SmallOrderPeerKeysGiveTheAllZeroSecret) {
  const auto secret = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // The entry ending in 7f that starts with ed is the prime itself and reads as 0, and the one
  // starting with ee reads as 1. The last entry is 1 again once its top bit is dropped.
  for (const char* peer : {"0000000000000000000000000000000000000000000000000000000000000000",
                           "0100000000000000000000000000000000000000000000000000000000000000",
                           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "0100000000000000000000000000000000000000000000000000000000000080"}) {
    // A clamped scalar is a multiple of 8, which sends these points to the neutral element. The
    // secret comes back as 32 zero bytes and not as an error, so a caller that wants to refuse
    // such a peer has to look for that value.
    EXPECT_EQ(hex(x25519_shared_secret(secret, key32(peer)).view()), std::string(64, '0')) << peer;
  }
}

TEST(SecretBytes, MovingLeavesZerosBehind) {
  // No byte of the script is zero, so zeros in the source after the move cannot be left over from
  // the secret.
  ScriptedRandom random(from_hex("0102030405060708091011121314151617181920212223242526272829303132"));
  auto secret = SecretBytes<32>::random(random);
  const SecretBytes<32> moved = std::move(secret);
  EXPECT_EQ(hex(moved.view()), "0102030405060708091011121314151617181920212223242526272829303132");
  EXPECT_TRUE(std::ranges::all_of(secret.view(), [](std::uint8_t b) { return b == 0; }));  // NOLINT: moved from
}

}  // namespace nimbor::crypto
