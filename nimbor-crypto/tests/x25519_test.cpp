/*
 * Holds each X25519 backend that the CPU offers to published vectors, and the vector-lane ladder
 * to libsodium on random input. The parameterised fixture passes its backend to every
 * shared-secret call, so one test body serves them all. The inputs lean on the edges of the
 * function: unclamped scalars, peer keys at or above the prime, a set top bit and points of small
 * order. The last test is about SecretBytes, the type that carries the results.
 */
#include "nimbor/crypto/x25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "field25519_lanes.hpp"
#include "hex.hpp"
#include "nimbor/crypto/random.hpp"
#include "x25519_backends.hpp"

namespace nimbor::crypto {
using test::from_hex;
using test::hex;

namespace {

// `text` must not decode to more than 32 bytes, because the copy runs for the length of the input;
// a shorter one leaves zeros at the end.
std::array<std::uint8_t, 32> key32(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  const Bytes bytes = from_hex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The result becomes part of a test name, where GoogleTest takes only letters, digits and
// underscores.
std::string backend_name(CurveBackend backend) {
  return backend == CurveBackend::VectorLanes ? "VectorLanes" : "Sodium";
}

// Every backend this CPU runs, so the ladder written here and libsodium's are held to the same results.
class EveryCurveBackend : public testing::TestWithParam<CurveBackend> {
 protected:
  SecretBytes<32> shared(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer) const {
    return x25519_shared_secret(secret, peer, GetParam());
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(X25519, EveryCurveBackend, testing::ValuesIn(curve_backends()),
                         [](const testing::TestParamInfo<CurveBackend>& p) { return backend_name(p.param); });

TEST_P(EveryCurveBackend, PublishedFunctionVectorWithAnUnclampedScalar) {
  // The scalar has bits that clamping must change: its first byte 0xa5 becomes 0xa0, its last 0xc4
  // becomes 0x44. `this->` is needed because the local variable hides the method.
  const auto shared = this->shared(key32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                   key32("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  EXPECT_EQ(hex(shared.view()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST_P(EveryCurveBackend, PublishedIterations) {
  auto k = key32("0900000000000000000000000000000000000000000000000000000000000000");
  auto u = k;
  for (int i = 1; i <= 1000; ++i) {
    const auto next = shared(k, u);
    // The old `k` must move to `u` before `k` is overwritten. Each result is the next scalar, so a
    // single wrong round spoils the value after 1000.
    u = k;
    std::copy(next.view().begin(), next.view().end(), k.begin());
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST_P(EveryCurveBackend, PublishedKeyAgreement) {
  const auto alice = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_public_key(alice, GetParam())),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public_key(bob, GetParam())),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // The peer's public key comes from the default backend here, so only the shared secret is
  // computed by the backend under test; the public keys were checked above.
  EXPECT_EQ(hex(this->shared(alice, x25519_public_key(bob)).view()), shared);
  EXPECT_EQ(hex(this->shared(bob, x25519_public_key(alice)).view()), shared);
}

// Points of small order, some written at or above the prime or with the ignored top bit set.
TEST_P(EveryCurveBackend, SmallOrderPeerKeysGiveTheAllZeroSecret) {
  const auto secret = key32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // A clamped scalar is a multiple of 8, which takes these points to the identity, written as
  // zeros. In little-endian order 0xec, 0xed and 0xee with 0x7f at the end are p - 1, p and p + 1.
  // The call returns the zeros as its result, with no error.
  for (const char* peer : {"0000000000000000000000000000000000000000000000000000000000000000",
                           "0100000000000000000000000000000000000000000000000000000000000000",
                           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                           "0100000000000000000000000000000000000000000000000000000000000080"}) {
    EXPECT_EQ(hex(shared(secret, key32(peer)).view()), std::string(64, '0')) << peer;
  }
}

// Random keys, and peer keys the function must take modulo the prime or without their top bit, against
// libsodium's ladder; and the public keys of the same secrets.
TEST(X25519, VectorLanesAgreeWithLibsodium) {
  if (!vector_lanes_supported()) GTEST_SKIP() << "this CPU has no 52-bit multiply-add in vector lanes";
  OsRandom random;
  for (int i = 0; i < 3000; ++i) {
    std::array<std::uint8_t, 32> secret{}, peer{};
    random.fill(secret);
    random.fill(peer);
    if (i % 3 == 1) {  // from p up to 2^255 - 1: the last byte 0x7f, all between 0xff, the first from 0xed
      // The fill also covers byte 31, so 0x7f has to be set after it.
      std::fill(peer.begin() + 1, peer.end(), 0xff);
      peer[31] = 0x7f;
      // The value is p + i % 19 and reduces to i % 19: for i = 4 the first byte is 0xf1 and the
      // key stands for 4. The last of the 19 is 0xff, so the sum never overflows the byte.
      peer[0] = static_cast<std::uint8_t>(0xed + i % 19);
    }
    if (i % 3 == 2) peer[31] |= 0x80;
    const auto want = x25519_shared_secret(secret, peer, CurveBackend::Sodium);
    const auto got = x25519_shared_secret(secret, peer, CurveBackend::VectorLanes);
    // The keys are new in each run, so a failure prints them, and the assertion stops at the first
    // mismatch.
    ASSERT_EQ(hex(got.view()), hex(want.view())) << hex(secret) << " " << hex(peer);
    ASSERT_EQ(hex(x25519_public_key(secret, CurveBackend::VectorLanes)),
              hex(x25519_public_key(secret, CurveBackend::Sodium)))
        << hex(secret);
  }
}

TEST(SecretBytes, MovingLeavesZerosBehind) {
  // No byte of the script is zero, so the zeros found after the move can only have been written by
  // it.
  ScriptedRandom random(from_hex("0102030405060708091011121314151617181920212223242526272829303132"));
  auto secret = SecretBytes<32>::random(random);
  const SecretBytes<32> moved = std::move(secret);
  EXPECT_EQ(hex(moved.view()), "0102030405060708091011121314151617181920212223242526272829303132");
  EXPECT_TRUE(std::ranges::all_of(secret.view(), [](std::uint8_t b) { return b == 0; }));  // NOLINT: moved from
}

}  // namespace nimbor::crypto
