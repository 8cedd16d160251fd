/*
 * Exercises the access code that is put into a frame for an interface with a configuration, and
 * its check and removal on the other side. Applying the code signs the plain frame, inserts the
 * tail of the signature after the first two bytes and sets the top bit of byte 0. Verifying
 * returns the original frame or nothing. The tests cover code sizes, single-bit damage, mismatched
 * configurations and the frame length limit.
 */
#include "nimbor/gateway/ifac.hpp"

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

// The result of make is dereferenced unchecked, so size has to lie between 1 and 64. Equal
// arguments give matching configurations.
IfacConfig config(std::uint64_t seed, std::uint8_t key_byte, std::size_t size) {
  std::array<std::uint8_t, 64> key{};
  key.fill(key_byte);
  return *IfacConfig::make(test::identity_from_seed(seed), key, size);
}

Bytes sample_frame(std::size_t payload) {
  Bytes frame = test::h1_frame(0x21, 3, Bytes(16, 0x5C), 9, Bytes(payload, 0x77));
  // The position-dependent pattern makes neighbouring bytes differ, so a shifted or misplaced byte
  // shows up in a comparison. The product is cut to 8 bits: at index 20, 260 becomes 4.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] ^= static_cast<std::uint8_t>(i * 13);
  // The top bit marks a coded frame, so a plain sample must have it clear.
  frame[0] &= 0x7F;
  return frame;
}

TEST(Ifac, RoundTripsForEveryCodeSize) {
  for (std::size_t size : {std::size_t{1}, std::size_t{8}, std::size_t{16}, std::size_t{64}}) {
    const IfacConfig c = config(3, 0x10, size);
    for (std::size_t payload : {std::size_t{0}, std::size_t{1}, std::size_t{500}}) {
      const Bytes plain = sample_frame(payload);
      const Bytes coded = *apply_ifac(c, plain);
      ASSERT_EQ(coded.size(), plain.size() + size);
      EXPECT_TRUE(coded[0] & 0x80);
      const auto signature = identity_sign(c.identity(), plain);
      // The code sits at offset 2 and consists of the last bytes of the signature over the plain
      // frame. With size 8 these are signature bytes 56 to 63, and with size 64 the whole
      // signature is carried.
      EXPECT_EQ(Bytes(coded.begin() + 2, coded.begin() + 2 + static_cast<std::ptrdiff_t>(size)),
                Bytes(signature.end() - static_cast<std::ptrdiff_t>(size), signature.end()));
      EXPECT_EQ(verify_ifac(c, coded), plain) << size << "/" << payload;
    }
  }
}

TEST(Ifac, CodeSizeOutsideOneToSixtyFourIsRefused) {
  // A code of no bytes would accept every frame that merely has the flag set.
  EXPECT_FALSE(IfacConfig::make(test::identity_from_seed(3), {}, 0));
  EXPECT_FALSE(IfacConfig::make(test::identity_from_seed(3), {}, 65));
  EXPECT_TRUE(IfacConfig::make(test::identity_from_seed(3), {}, 1));
  EXPECT_TRUE(IfacConfig::make(test::identity_from_seed(3), {}, 64));
}

TEST(Ifac, EveryFlippedBitIsCaught) {
  const IfacConfig c = config(3, 0x10, 8);
  const Bytes coded = *apply_ifac(c, sample_frame(20));
  for (std::size_t i = 0; i < coded.size(); ++i) {
    // Every bit is tried on a fresh copy, so header, code and body are each shown to be covered by
    // the check.
    for (int bit = 0; bit < 8; ++bit) {
      if (i == 0 && bit == 7) continue;  // clearing the flag is caught by the flag check below
      Bytes damaged = coded;
      damaged[i] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_FALSE(verify_ifac(c, damaged)) << "byte " << i << " bit " << bit;
    }
  }
  Bytes unflagged = coded;
  unflagged[0] &= 0x7F;
  EXPECT_FALSE(verify_ifac(c, unflagged));
}

TEST(Ifac, WrongConfigurationAndBadLengthsFail) {
  const IfacConfig c = config(3, 0x10, 8);
  const Bytes coded = *apply_ifac(c, sample_frame(20));
  // First the key differs under the same signer, then the signer differs under the same key.
  // Either mismatch alone is enough to fail.
  EXPECT_FALSE(verify_ifac(config(3, 0x11, 8), coded));
  EXPECT_FALSE(verify_ifac(config(4, 0x10, 8), coded));
  EXPECT_FALSE(verify_ifac(c, ByteView(coded).first(10)));  // exactly n + 2 bytes

  // The payload is chosen so that the header, the payload and the 8 code bytes add up to exactly
  // the limit.
  const auto largest = apply_ifac(c, sample_frame(kIfacMaxFrameLen - 8 - kH1HeaderLen));
  ASSERT_TRUE(largest);
  ASSERT_EQ(largest->size(), kIfacMaxFrameLen);
  EXPECT_TRUE(verify_ifac(c, *largest));
  // One byte more could not be verified by anyone: it is not coded at all.
  EXPECT_FALSE(apply_ifac(c, sample_frame(kIfacMaxFrameLen - 8 - kH1HeaderLen + 1)));
  // The longer frame starts as the largest valid one, so it passes the limit by a single byte.
  Bytes too_long = *largest;
  too_long.push_back(0);
  EXPECT_FALSE(verify_ifac(c, too_long));
}

}  // namespace
}  // namespace nimbor::gateway
