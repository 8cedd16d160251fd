#include "nimbor/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hex.hpp"
#include "keyed_hmac.hpp"
#include "openssl_algorithms.hpp"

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
  // `update` returns the hasher, which allows the chain; the empty piece in the middle must leave
  // the state as it was.
  hasher.update(text_bytes("a")).update({}).update(text_bytes("bc"));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("abc")));
  // Had `finish` kept the old state, this round would give the digest of "abcabc".
  hasher.update(text_bytes("abc"));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("abc")));
  // The hasher was just finished, so what moves is a fresh state, and finishing it gives the
  // digest of no input.
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(moved.finish(), sha256({}));
}

TEST(Sha256, CloneGoesOnFromTheSameStateWithoutTouchingTheOriginal) {
  Sha256 hasher;
  // These 15 bytes do not fill a 64-byte block, so a clone has to carry over the pending input as
  // well as the chaining state.
  hasher.update(text_bytes("shared prefix, "));
  Sha256 other = hasher.clone();
  // The clone is updated and finished before the original, so any state shared between them would
  // spoil the second digest.
  other.update(text_bytes("second"));
  hasher.update(text_bytes("first"));
  EXPECT_EQ(other.finish(), sha256(text_bytes("shared prefix, second")));
  EXPECT_EQ(hasher.finish(), sha256(text_bytes("shared prefix, first")));
  // A clone of a fresh hasher is fresh too.
  EXPECT_EQ(hasher.clone().finish(), sha256({}));
}

TEST(HmacSha256, PublishedVectors) {
  const auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  const struct {
    Bytes key;
    Bytes data;
    const char* mac;
  } cases[] = {
      {from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << hex(c.key);
  // An empty key is the all-zero block key.
  const Bytes zeros(64, 0);
  EXPECT_EQ(hmac_sha256({}, text_bytes("x")), hmac_sha256(zeros, text_bytes("x")));
}

// Keys around the block length: up to 64 bytes a key is padded, beyond it hashed first.
TEST(HmacSha256, KeysAroundTheBlockLength) {
  // Bytes count up from 0, so they all differ at these lengths and a misplaced one changes the
  // MAC. The 64-byte key fills the block exactly; the 65-byte key is the shortest that is replaced
  // by its 32-byte digest.
  auto counting = [](std::size_t length) {
    Bytes key(length);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
  };
  const Bytes long_key(131, 0xaa);
  struct Case {
    Bytes key;
    std::string data;
    std::string mac;
  };
  const Case cases[] = {
      {counting(64), "x", "b8dc75d4220cfd86a5bf7c4301b3698f142a66fd7c004627df558626edb480cd"},
      {counting(65), "x", "839c2a8225cd27fb5d7ed3f6dc9a67cc7210572d15a39a276bf53b59d64033f0"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, text_bytes(c.data))), c.mac) << "key of " << c.key.size() << " bytes";
    // The same MAC into the caller's storage.
    std::array<std::uint8_t, 32> out{};
    hmac_sha256(c.key, text_bytes(c.data), out);
    EXPECT_EQ(hex(out), c.mac);
  }
}

// The MAC of pieces is the MAC of them joined, also when the output is written over one of them, as HKDF does.
TEST(HmacSha256, PiecesGiveTheMacOfTheWholeAndTheOutputMayBeOneOfThem) {
  const ByteView key = text_bytes("Jefe");
  const ByteView data = text_bytes("what do ya want for nothing?");
  std::array<std::uint8_t, 32> out{};
  // The 28 bytes are split into 5, 0 and 23, with the empty view in the middle adding nothing.
  hmac_sha256(key, {data.first(5), ByteView(), data.subspan(5)}, out);
  EXPECT_EQ(hex(out), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  std::array<std::uint8_t, 32> chained{};
  for (std::size_t i = 0; i < chained.size(); ++i) chained[i] = static_cast<std::uint8_t>(i * 3);
  Bytes joined(chained.begin(), chained.end());
  joined.push_back(0x01);
  // Taken from a joined copy beforehand, because the call below overwrites `chained`.
  const Sha256Digest expected = hmac_sha256(key, joined);
  const std::uint8_t counter = 0x01;
  // `chained` is both the first piece and the output, so the input must be consumed before the MAC
  // is written. HKDF has this shape when a block is computed from the one before it.
  hmac_sha256(key, {ByteView(chained), ByteView(&counter, 1)}, chained);
  EXPECT_EQ(chained, expected);
}

// Each MAC under a key kept for several is the MAC taken alone, and a new key replaces the old one whole.
TEST(HmacSha256, AKeyKeptForSeveralMacsGivesEachTheMacTakenAlone) {
  const ByteView first_key = text_bytes("Jefe");
  const Bytes second_key(131, 0xaa);
  const ByteView data = text_bytes("what do ya want for nothing?");
  const ByteView pieces[] = {data, data.first(4), ByteView()};
  // Taken before: the MACs taken alone use the same context, which the kept key holds.
  std::vector<Sha256Digest> alone;
  for (const ByteView piece : pieces) alone.push_back(hmac_sha256(first_key, piece));
  const Sha256Digest second_alone = hmac_sha256(second_key, data);

  KeyedHmac hmac(first_key);
  for (std::size_t i = 0; i < alone.size(); ++i) {
    Sha256Digest out{};
    hmac.mac({pieces[i]}, out);
    EXPECT_EQ(out, alone[i]) << i;
  }
  hmac.rekey(second_key);
  Sha256Digest out{};
  hmac.mac({data.first(10), data.subspan(10)}, out);
  EXPECT_EQ(out, second_alone);
}

// The thread's MAC context outlives each MAC: once one is taken, the context holds the empty key instead of its key.
TEST(HmacSha256, TheKeyGoesWithTheMac) {
  const ByteView data = text_bytes("what do ya want for nothing?");
  EXPECT_EQ(hex(hmac_sha256(text_bytes("Jefe"), data)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EVP_MAC_CTX* ctx = hmac_sha256_context();
  // No key: the context goes on with the one it was left with.
  ASSERT_EQ(EVP_MAC_init(ctx, nullptr, 0, nullptr), 1);
  ASSERT_EQ(EVP_MAC_update(ctx, data.data(), data.size()), 1);
  Sha256Digest left{};
  std::size_t length = 0;
  ASSERT_EQ(EVP_MAC_final(ctx, left.data(), &length, left.size()), 1);
  EXPECT_EQ(left, hmac_sha256(Bytes(64, 0), data));
}

}  // namespace nimbor::crypto
