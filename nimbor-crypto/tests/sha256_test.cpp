#include "nimbor/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace nimbor::crypto {
using test::from_hex;
using test::hex;
using test::text_bytes;

TEST(Sha256, PublishedDigests) {
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(text_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndTheHasherStartsOver) {
  Sha256 hasher;
  hasher.update(text_bytes("a")).update({}).update(text_bytes("bc"));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("abc")));
  hasher.update(text_bytes("abc"));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("abc")));
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(moved.finish(), sha256({}));
}

TEST(Sha256, CloneGoesOnFromTheSameStateWithoutTouchingTheOriginal) {
  Sha256 hasher;
  hasher.update(text_bytes("shared prefix, "));
  Sha256 other = hasher.clone();
  other.update(text_bytes("second"));
  hasher.update(text_bytes("first"));
  EXPECT_EQ(other.finish(), sha256(text_bytes("shared prefix, second")));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("shared prefix, first")));
  // A clone of a fresh hasher is fresh too.
  EXPECT_EQ(hasher.clone().finish(), sha256({}));
}

TEST(HmacSha256, PublishedVectors) {
  EXPECT_EQ(hex(hmac_sha256(from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), text_bytes("Hi There"))),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(hmac_sha256(text_bytes("Jefe"), text_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key is the all-zero block key.
  const Bytes zeros(64, 0);
  EXPECT_EQ(hmac_sha256({}, text_bytes("x")), hmac_sha256(zeros, text_bytes("x")));
}

}  // namespace nimbor::crypto
