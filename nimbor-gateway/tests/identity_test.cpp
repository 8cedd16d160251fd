/*
 * Checks how an identity is read from its 64-byte file form, written back, hashed, generated and
 * moved, and how destination names, destination hashes and signatures build on it. Fixed vectors
 * pin the byte layout, while the hash tests rebuild the hashed input by hand and compare it with a
 * shortened SHA-256 digest. The values chain together: the public key gives the identity hash, the
 * name gives the name hash, and the two hashes together give a destination hash. A change in field
 * order, hash length or label breaks these tests.
 */
#include "nimbor/gateway/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "hex.hpp"
#include "nimbor/crypto/sha256.hpp"

namespace nimbor::gateway {
using test::from_hex;
using test::hex;
using test::text_bytes;

namespace {

// X25519 secret of the published key-agreement example, then the seed of the first published Ed25519 example.
const char* kKnownFile =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// The identity is moved out of the optional because it cannot be copied. The argument is hex, so a
// complete file takes 128 digits for its 64 bytes.
Identity load(std::string_view file_hex) {
  auto identity = identity_from_bytes(from_hex(file_hex));
  EXPECT_TRUE(identity.has_value());
  return std::move(*identity);
}

bool all_zero(ByteView bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Both hash types print as 16 bytes, so an implicit conversion would let a caller swap them
// without a compile error. These checks keep the types apart in both directions.
static_assert(!std::is_convertible_v<IdentityHash, DestinationHash>);
static_assert(!std::is_convertible_v<DestinationHash, IdentityHash>);
// With copying ruled out, ownership of the secrets passes by move.
static_assert(!std::is_copy_constructible_v<Identity>);
static_assert(std::is_nothrow_move_constructible_v<Identity>);

TEST(Identity, AllZeroFileIsAnIdentityWithAKnownHash) {
  const Identity identity = load(std::string(128, '0'));
  EXPECT_EQ(hex(private_identity_hash(identity)), "f9813e64ed13b5d4437159fa973bbaf3");
  EXPECT_EQ(hex(identity_to_bytes(identity).view()), std::string(128, '0'));
}

TEST(Identity, FileFormIsExactly64BytesAndRoundTrips) {
  // The lengths 63 and 65 sit directly on either side of the one accepted length.
  EXPECT_FALSE(identity_from_bytes(Bytes(63, 1)).has_value());
  EXPECT_FALSE(identity_from_bytes(Bytes(65, 1)).has_value());
  const Identity identity = load(kKnownFile);
  EXPECT_EQ(hex(identity_to_bytes(identity).view()), kKnownFile);
  // A second load from the written bytes shows that the public key and hash depend on the file
  // contents alone.
  const Identity again = load(hex(identity_to_bytes(identity).view()));
  EXPECT_EQ(identity_public_key(again), identity_public_key(identity));
  EXPECT_EQ(private_identity_hash(again), private_identity_hash(identity));
}

TEST(Identity, PublicFormIsTheX25519KeyThenTheEd25519Key) {
  const Identity identity = load(kKnownFile);
  // The first 32 bytes are the X25519 public key and the last 32 the Ed25519 key, in the same
  // order as the secrets in the file form.
  EXPECT_EQ(hex(identity_public_key(identity)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Bytes hashed(text_bytes("dravelin.id.v1").begin(), text_bytes("dravelin.id.v1").end());
  const auto pub = identity_public_key(identity);
  // The hashed input is the label followed by the 64 public bytes. The digest is cut to 32 hex
  // digits, which makes the identity hash 16 bytes long.
  hashed.insert(hashed.end(), pub.begin(), pub.end());
  EXPECT_EQ(hex(identity_hash(pub)), hex(crypto::sha256(hashed)).substr(0, 32));
}

TEST(Identity, GenerationDrawsTheX25519SecretThenTheSeed) {
  const Bytes script = from_hex(kKnownFile);
  // The script supplies 32 bytes for the X25519 secret and then 32 for the seed. Drawing them in
  // the other order would still count 64 bytes but would swap the halves in the file form compared
  // below.
  crypto::ScriptedRandom random(script);
  const Identity identity = identity_generate(random);
  EXPECT_EQ(random.drawn(), 64u);
  EXPECT_EQ(hex(identity_to_bytes(identity).view()), kKnownFile);

  crypto::OsRandom os;
  EXPECT_NE(private_identity_hash(identity_generate(os)), private_identity_hash(identity_generate(os)));
}

TEST(Identity, MovingWipesTheSecretsLeftBehind) {
  Identity identity = load(kKnownFile);
  const Identity moved = std::move(identity);
  EXPECT_EQ(hex(identity_to_bytes(moved).view()), kKnownFile);
  // The source object is read after the move to show that its own storage was overwritten with
  // zeros, not merely abandoned.
  EXPECT_TRUE(all_zero(identity.x25519_secret()));       // NOLINT: moved from on purpose
  EXPECT_TRUE(all_zero(identity.signing_key().seed()));  // NOLINT
}

TEST(DestinationNames, FullNamesJoinWithoutChecks) {
  struct Case {
    DestinationName name;
    std::string full;
  };
  const Case cases[] = {
      {{"pipe", {"stream"}}, "pipe.stream"}, {{"copy", {}}, "copy"},    {{"app", {""}}, "app."},
      {{"", {"x", "", "y"}}, ".x..y"},       {{"a.b", {"c"}}, "a.b.c"},
  };
  for (const auto& c : cases) {
    // Each aspect adds a dot and its text, even when it is empty. For the empty app name with
    // aspects x, empty and y, that gives ".x", then ".", then ".y", so ".x..y".
    EXPECT_EQ(full_destination_name(c.name), c.full);
    // A name hash is the first 10 bytes of the digest, hence 20 hex digits.
    EXPECT_EQ(hex(name_hash(c.name)), hex(crypto::sha256(text_bytes(c.full))).substr(0, 20));
  }
  // Only the full name counts.
  EXPECT_EQ(name_hash({"a.b", {"c"}}), name_hash({"a", {"b", "c"}}));
}

TEST(DestinationHashes, SingleHashesNameThenIdentityAndPlainHashesTheNameAlone) {
  const NameHash name = name_hash({"copy", {"receive"}});
  const IdentityHash one = private_identity_hash(load(kKnownFile));
  const IdentityHash two = private_identity_hash(load(std::string(128, '0')));
  // The hashed input is the 10-byte name hash followed by the 16-byte identity hash, 26 bytes in
  // all, and the digest is again cut to 16 bytes.
  Bytes input(name.begin(), name.end());
  input.insert(input.end(), one.begin(), one.end());
  EXPECT_EQ(hex(destination_hash(name, one)), hex(crypto::sha256(input)).substr(0, 32));
  EXPECT_NE(destination_hash(name, one), destination_hash(name, two));

  const NameHash path_request = name_hash({"dvntransport", {"path", "request"}});
  // The path request destination belongs to no identity, so its 10-byte name hash is the whole
  // input and the resulting address is a constant.
  EXPECT_EQ(hex(path_request_destination_hash()), hex(crypto::sha256(path_request)).substr(0, 32));
  EXPECT_NE(path_request_destination_hash(), destination_hash(path_request, one));

  std::unordered_set<DestinationHash> set{destination_hash(name, one), destination_hash(name, two)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Signatures, VerifyStrictlyAgainstTheEd25519HalfOnly) {
  const Identity identity = load(kKnownFile);
  const Bytes message{1, 2, 3, 4};
  const Signature signature = identity_sign(identity, message);
  const PublicIdentity pub = identity_public_key(identity);
  EXPECT_TRUE(verify_signature(pub, message, signature).has_value());

  // Changing the X25519 half leaves the signature valid, because verification reads just bytes 32
  // to 63 of the public form.
  auto other_x25519 = pub.bytes();
  other_x25519[0] ^= 0xFF;
  EXPECT_TRUE(verify_signature(PublicIdentity(other_x25519), message, signature).has_value());

  const auto bad = GatewayError::bad_signature();
  EXPECT_EQ(verify_signature(pub, Bytes{1, 2, 3}, signature).error(), bad);
  auto flipped = signature;
  flipped[63] ^= 0x01;
  EXPECT_EQ(verify_signature(pub, message, flipped).error(), bad);
  auto not_a_point = pub.bytes();
  // The Ed25519 half is overwritten while the X25519 half stays. A key that cannot be used reports
  // the same error as a signature that does not match, so callers have one failure to handle.
  std::fill(not_a_point.begin() + 32, not_a_point.end(), 0);
  not_a_point[32] = 2;
  EXPECT_EQ(verify_signature(PublicIdentity(not_a_point), message, signature).error(), bad);
  EXPECT_TRUE(verify_ed25519(public_ed25519(pub), message, signature).has_value());
}

}  // namespace nimbor::gateway
