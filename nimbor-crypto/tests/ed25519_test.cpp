/*
 * Checks Ed25519 keys, signing and verification in two parameterised suites and one plain test.
 * The published vectors drive a whole round: a seed gives a key, the key signs, and the signature
 * is compared with the known bytes and then verified. The refusal suite starts from one good
 * signature or a hand-built one and changes a single thing per case, so a case that verifies
 * points at the check that let it through. Key generation is tested with a scripted random source
 * that replays a known seed.
 */
#include "nimbor/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "hex.hpp"

namespace nimbor::crypto {
using test::from_hex;
using test::hex;

namespace {

// Hex to a fixed-size array. The copy has no bound of its own, so the text must hold at most N
// bytes; a shorter text leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  const Bytes bytes = from_hex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

struct Vector {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// Order matters: must_fail_cases takes the seed at index 1 and GenerateDrawsTheSeed the one at
// index 0.
const Vector kVectors[] = {
    {"Empty", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"OneByte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"TwoBytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

// GoogleTest finds this through the namespace of the type, so a failing case is shown by its name
// instead of a dump of pointers.
void PrintTo(const Vector& v, std::ostream* os) {
  *os << v.name;
}

class PublishedVector : public testing::TestWithParam<Vector> {};

// S + L: the same scalar modulo the group order, so only a strict verifier notices.
std::array<std::uint8_t, 64> with_s_plus_order(std::array<std::uint8_t, 64> signature) {
  const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Both numbers are little-endian, so the carry runs from byte 32 of the signature upwards. For
  // the one-byte vector, 0x08 + 0xed gives 0xf5 with no carry, then 0x5a + 0xd3 = 0x12d leaves
  // 0x2d and carries 1.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // No carry is left over: S is below the order, which is a little above 2^252, so the sum stays
  // below 2^254 and fits the 32 bytes.
  return signature;
}

}  // namespace

TEST_P(PublishedVector, SeedGivesTheKeyAndTheSignatureThatVerifies) {
  const Vector& v = GetParam();
  const auto key = Ed25519SigningKey::from_seed(fixed<32>(v.seed));
  EXPECT_EQ(hex(key.public_key()), v.public_key);
  EXPECT_EQ(hex(key.seed()), v.seed);
  const Bytes message = from_hex(v.message);
  // Ed25519 derives its nonce from the key and the message, so the same input gives the same
  // signature and can be compared byte for byte.
  const auto signature = key.sign(message);
  EXPECT_EQ(hex(signature), v.signature);
  EXPECT_TRUE(ed25519_verify(key.public_key(), message, signature));
}

// The name becomes the suffix of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Ed25519, PublishedVector, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& p) { return std::string(p.param.name); });

struct MustFail {
  const char* name;
  std::array<std::uint8_t, 32> public_key;
  Bytes message;
  std::array<std::uint8_t, 64> signature;
};

void PrintTo(const MustFail& c, std::ostream* os) {
  *os << c.name;
}

class Ed25519MustFail : public testing::TestWithParam<MustFail> {};

TEST_P(Ed25519MustFail, IsRefused) {
  const MustFail& c = GetParam();
  EXPECT_FALSE(ed25519_verify(c.public_key, c.message, c.signature));
}

namespace {

std::vector<MustFail> must_fail_cases() {
  const auto key = Ed25519SigningKey::from_seed(fixed<32>(kVectors[1].seed));
  const Bytes message = from_hex("72");
  const auto good = key.sign(message);
  std::vector<MustFail> cases;
  cases.push_back({"OtherMessage", key.public_key(), from_hex("73"), good});
  auto flipped_r = good;
  // Byte 3 lies in R, the first 32 bytes; byte 40 below is byte 8 of S.
  flipped_r[3] ^= 0x10;
  cases.push_back({"FlippedBitInR", key.public_key(), message, flipped_r});
  auto flipped_s = good;
  flipped_s[40] ^= 0x01;
  cases.push_back({"FlippedBitInS", key.public_key(), message, flipped_s});
  cases.push_back({"SNotBelowTheOrder", key.public_key(), message, with_s_plus_order(good)});

  const auto identity_point = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
  const auto base_point = fixed<32>("5866666666666666666666666666666666666666666666666666666666666666");
  // S stays that of the good signature; R alone is replaced by the identity.
  auto small_r = good;
  std::copy(identity_point.begin(), identity_point.end(), small_r.begin());
  cases.push_back({"SmallOrderR", key.public_key(), message, small_r});

  // Under the identity point as key, R = r*B with S = r satisfies the equation for every message.
  std::array<std::uint8_t, 64> r_equals_s{};
  std::copy(base_point.begin(), base_point.end(), r_equals_s.begin());
  // S = 1 makes S*B the base point, which is exactly what R encodes here.
  r_equals_s[32] = 1;
  cases.push_back({"IdentityKeyWithSEqualToR", identity_point, message, r_equals_s});
  std::array<std::uint8_t, 64> zero_s_identity_r{};
  std::copy(identity_point.begin(), identity_point.end(), zero_s_identity_r.begin());
  // y = p - 1 is the point (0, -1). With S = 0 and R the identity, the equation holds whenever the
  // hash scalar is even, so the refusal must come from the key and not from the luck of the
  // message.
  cases.push_back({"OrderTwoKey", fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                   message, zero_s_identity_r});
  // y = 0 is a point of order four, where the same equation holds for hash scalars divisible by
  // four.
  cases.push_back({"OrderFourKey", fixed<32>("0000000000000000000000000000000000000000000000000000000000000000"),
                   message, zero_s_identity_r});
  // y = p + 2: an encoding of a field element that is not reduced.
  cases.push_back({"NonCanonicalKey", fixed<32>("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
                   message, good});
  // y = 2 has no x on the curve.
  cases.push_back(
      {"KeyNotAPoint", fixed<32>("0200000000000000000000000000000000000000000000000000000000000000"), message, good});
  return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ed25519, Ed25519MustFail, testing::ValuesIn(must_fail_cases()),
                         [](const testing::TestParamInfo<MustFail>& p) { return std::string(p.param.name); });

TEST(Ed25519, GenerateDrawsTheSeed) {
  ScriptedRandom random(fixed<32>(kVectors[0].seed));
  const auto key = Ed25519SigningKey::generate(random);
  EXPECT_EQ(hex(key.public_key()), kVectors[0].public_key);
  // Exactly the 32 bytes of the seed are drawn, so nothing beyond the script is used.
  EXPECT_EQ(random.drawn(), 32u);
}

}  // namespace nimbor::crypto
