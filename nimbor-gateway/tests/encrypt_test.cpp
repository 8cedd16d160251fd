/*
 * Checks sealing data to an identity and opening it again, then the text forms of `GatewayError`.
 * Small helpers wrap `identity_encrypt` and `identity_decrypt`, and the fixture supplies a
 * recipient and an outsider. A sealed record starts with the 32-byte ephemeral public key and the
 * 16-byte IV, followed by the encrypted part. Scripted random bytes make one record repeatable, so
 * that its layout can be checked piece by piece.
 */
#include <gtest/gtest.h>

#include <vector>

#include "hex.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::gateway {
using test::from_hex;

namespace {

// Gives the same bytes on every call, so tests rebuild the expected plaintext instead of keeping
// it. Values wrap at 256: index 19 gives 254, index 20 gives 267 and so 11.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return out;
}

// With a ratchet key given, data is sealed to that key instead of the identity's own. A failure is
// recorded but does not stop the test; the caller then gets empty bytes.
Bytes encrypt_to(const Identity& recipient, ByteView plaintext,
                 std::optional<std::span<const std::uint8_t, 32>> ratchet = std::nullopt) {
  crypto::OsRandom random;
  auto out = identity_encrypt(identity_public_key(recipient), plaintext, ratchet, random);
  EXPECT_TRUE(out.has_value());
  return out.value_or(Bytes{});
}

std::optional<Bytes> decrypt(const Identity& identity, ByteView data,
                             const std::vector<crypto::X25519Secret>& ratchets = {}) {
  return identity_decrypt(identity, data, ratchets);
}

crypto::X25519Secret secret(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return crypto::X25519Secret(bytes);
}

class IdentityEncryption : public testing::Test {
 protected:
  // Must stay declared before the identities, whose initializers draw from it. GoogleTest builds a
  // new fixture for each test, so no identity is carried over.
  crypto::OsRandom os_;
  Identity me_ = identity_generate(os_);
  Identity other_ = identity_generate(os_);
};

}  // namespace

TEST_F(IdentityEncryption, LengthsAndRoundTrips) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 4096u}) {
    const Bytes plaintext = pattern(n);
    const Bytes data = encrypt_to(me_, plaintext);
    // Lengths grow in steps of 16: 0, 1 and 15 bytes give 96, 16 and 17 give 112, 100 gives 192. A
    // plaintext that already fills its blocks still gains a whole block of padding.
    EXPECT_EQ(data.size(), n - n % 16 + 96) << n;
    EXPECT_EQ(decrypt(me_, data), plaintext) << n;
  }
}

TEST_F(IdentityEncryption, DrawsTheEphemeralSecretThenTheIv) {
  const Bytes script = from_hex(
      "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"
      "000102030405060708090a0b0c0d0e0f");
  crypto::ScriptedRandom random(script);
  const auto data = identity_encrypt(identity_public_key(me_), pattern(3), std::nullopt, random);
  ASSERT_TRUE(data);
  // 32 bytes for the ephemeral secret and 16 for the IV, in that order. Changing the order of the
  // draws would break the two checks below.
  EXPECT_EQ(random.drawn(), 48u);
  const auto ephemeral_public = crypto::x25519_public_key(ByteView(script).first<32>());
  EXPECT_TRUE(std::equal(ephemeral_public.begin(), ephemeral_public.end(), data->begin()));
  EXPECT_EQ(Bytes(data->begin() + 32, data->begin() + 48), Bytes(script.begin() + 32, script.end()));

  // The same record through the single attempt with the shared secret agreed by hand.
  const auto shared =
      crypto::x25519_shared_secret(ByteView(script).first<32>(), public_x25519(identity_public_key(me_)));
  // The ephemeral public key is cut off because the shared secret is passed in instead; the data
  // here starts at the IV.
  EXPECT_EQ(decrypt_with_shared_secret(me_, shared.view(), ByteView(*data).subspan(32)), pattern(3));

  // A key made ahead takes the same bytes, in one draw, and seals the same record.
  crypto::ScriptedRandom ahead(script);
  EphemeralKey key = EphemeralKey::generate(ahead);
  EXPECT_EQ(ahead.drawn(), 48u);
  // No random source is passed, so the IV must come out of the key object too. The key is moved in
  // and must not be used afterwards.
  EXPECT_EQ(identity_encrypt(identity_public_key(me_), pattern(3), std::nullopt, std::move(key)), data);
}

TEST_F(IdentityEncryption, ShortOrDamagedInputDecryptsToNothing) {
  // 95 is one byte less than the smallest record, the 96 bytes of an empty plaintext.
  for (std::size_t n : {0u, 1u, 32u, 33u, 95u}) {
    EXPECT_EQ(decrypt(me_, pattern(n)), std::nullopt) << n;
  }
  Bytes data = encrypt_to(me_, pattern(40));
  // Byte 50 lies behind the 32 key bytes and 16 IV bytes, so this damages the encrypted part. The
  // same XOR later restores it, leaving the added byte as the only damage.
  data[50] ^= 1;
  EXPECT_EQ(decrypt(me_, data), std::nullopt);
  data[50] ^= 1;
  data.push_back(0);
  EXPECT_EQ(decrypt(me_, data), std::nullopt);
}

TEST_F(IdentityEncryption, OnlyTheRecipientDecrypts) {
  const Bytes data = encrypt_to(me_, pattern(20));
  EXPECT_EQ(decrypt(other_, data), std::nullopt);
  // Sealing the same plaintext again gives other bytes, as each call draws a new ephemeral key and
  // IV.
  EXPECT_NE(encrypt_to(me_, pattern(20)), data);
}

TEST_F(IdentityEncryption, RatchetsAreTriedInOrderBeforeTheIdentityKey) {
  std::vector<crypto::X25519Secret> ratchets;
  ratchets.push_back(secret(1));
  ratchets.push_back(secret(2));
  ratchets.push_back(secret(3));
  // The middle ratchet is used, so decryption has to go on after the first one fails.
  const auto ratchet_public = crypto::x25519_public_key(ratchets[1].view());
  const Bytes to_ratchet = encrypt_to(me_, pattern(30), ratchet_public);

  EXPECT_EQ(decrypt(me_, to_ratchet, ratchets), pattern(30));
  EXPECT_EQ(decrypt(me_, to_ratchet), std::nullopt);
  std::vector<crypto::X25519Secret> only_that;
  only_that.push_back(secret(2));
  EXPECT_EQ(decrypt(me_, to_ratchet, only_that), pattern(30));
  // The salt is the recipient's own hash, so the same ratchet secret does not open it for another identity.
  EXPECT_EQ(decrypt(other_, to_ratchet, ratchets), std::nullopt);

  // Without a ratchet the identity key opens it after every ratchet has failed.
  EXPECT_EQ(decrypt(me_, encrypt_to(me_, pattern(30)), ratchets), pattern(30));
}

// Wire and crypto errors convert to `GatewayError` and keep their origin: `WireError::Truncated`
// shows as "Core(Truncated)", while the gateway's own truncated error shows as "Truncated".
TEST(GatewayError, DisplayAndDebugForms) {
  struct Case {
    GatewayError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {WireError::Truncated, "wire error: buffer truncated", "Core(Truncated)"},
      {WireError::InvalidValue, "wire error: invalid field value", "Core(InvalidValue)"},
      {WireError::LengthMismatch, "wire error: declared length mismatch", "Core(LengthMismatch)"},
      {crypto::CryptoError::MacMismatch, "crypto error: MAC verification failed", "Crypto(MacMismatch)"},
      {crypto::CryptoError::InvalidLength, "crypto error: invalid buffer length", "Crypto(InvalidLength)"},
      {GatewayError::bad_signature(), "signature verification failed", "BadSignature"},
      {GatewayError::address_mismatch(), "announce address mismatch", "AddressMismatch"},
      {GatewayError::truncated(), "truncated", "Truncated"},
      {GatewayError::decompress(), "decompression failed", "Decompress"},
      {GatewayError::unknown_destination(), "unknown destination", "UnknownDestination"},
      {GatewayError::unknown_link(), "unknown or inactive link", "UnknownLink"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(GatewayError(WireError::Truncated).wire(), WireError::Truncated);
  // The two share a name but not a kind, so they must not compare equal.
  EXPECT_NE(GatewayError(WireError::Truncated), GatewayError::truncated());
}

}  // namespace nimbor::gateway
