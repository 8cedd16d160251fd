/*
 * Holds a node's key pairs and builds on them: naming hashes, signatures and encryption to an
 * identity. An identity is an X25519 key for key agreement and an Ed25519 key for signing, kept in
 * that order in both the public and the stored form. Encryption makes a shared secret from an
 * ephemeral key, salts it with the recipient's identity hash and puts the ephemeral public key in
 * front of the token; decryption repeats the derivation from the other side. Both sides must
 * therefore compute the same identity hash.
 */
#include "nimbor/gateway/identity.hpp"

#include <algorithm>
#include <string_view>

#include "nimbor/crypto/derive.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/crypto/token.hpp"

namespace nimbor::gateway {
namespace {

// Goes into each identity hash, and through it into destination hashes and token keys, so changing
// it cuts a node off from peers that use the old label.
constexpr std::string_view kIdentityLabel = "dravelin.id.v1";

// The X25519 key fills bytes 0 to 31 and the Ed25519 key bytes 32 to 63; identity_hash covers them
// in this order.
PublicIdentity public_form(std::span<const std::uint8_t, 32> x25519_secret, const crypto::Ed25519SigningKey& key) {
  PublicIdentity::Array bytes{};
  const auto x25519 = crypto::x25519_public_key(x25519_secret);
  std::copy(x25519.begin(), x25519.end(), bytes.begin());
  std::copy(key.public_key().begin(), key.public_key().end(), bytes.begin() + 32);
  return PublicIdentity(bytes);
}

// The salt is the recipient's identity hash on both sides, even when a ratchet key made the shared
// secret.
crypto::Token token_for(std::span<const std::uint8_t, 32> shared, const IdentityHash& salt) {
  const crypto::DerivedKey key = crypto::derive_key(shared, salt.view());
  return crypto::token_from_key(key);
}

}  // namespace

// public_ is computed from the two stored keys and hash_ from public_. Members are initialised in
// the order the class declares them, so that order must stay keys, public form, hash.
Identity::Identity(crypto::X25519Secret x25519_secret, crypto::Ed25519SigningKey signing_key)
    : x25519_secret_(std::move(x25519_secret)),
      signing_key_(std::move(signing_key)),
      public_(public_form(x25519_secret_.view(), signing_key_)),
      hash_(identity_hash(public_)) {}

Identity identity_generate(crypto::RandomSource& random) {
  // The draw order matters to a scripted random source: swapping these two lines would give other
  // keys.
  auto x25519 = crypto::X25519Secret::random(random);
  auto signing = crypto::Ed25519SigningKey::generate(random);
  return Identity(std::move(x25519), std::move(signing));
}

// Accepts exactly kIdentityFileLength bytes: the X25519 secret, then the Ed25519 seed. The public
// form and hash are not stored but recomputed by the constructor.
std::optional<Identity> identity_from_bytes(ByteView bytes) {
  if (bytes.size() != kIdentityFileLength) return std::nullopt;
  crypto::X25519Secret x25519(bytes.first<32>());
  auto signing = crypto::Ed25519SigningKey::from_seed(bytes.subspan<32, 32>());
  return Identity(std::move(x25519), std::move(signing));
}

// Inverse of identity_from_bytes. The result holds both private keys in the clear, hence the
// SecretBytes return type.
crypto::SecretBytes<kIdentityFileLength> identity_to_bytes(const Identity& identity) {
  crypto::SecretBytes<kIdentityFileLength> bytes;
  auto out = bytes.mutable_view();
  std::copy(identity.x25519_secret().begin(), identity.x25519_secret().end(), out.begin());
  const auto seed = identity.signing_key().seed();
  std::copy(seed.begin(), seed.end(), out.begin() + 32);
  return bytes;
}

PublicIdentity identity_public_key(const Identity& identity) {
  return identity.public_identity();
}

// Every packet sent to an identity hashes it, so the pieces go in where they lie, without a hasher to allocate.
IdentityHash identity_hash(const PublicIdentity& identity) {
  const ByteView label(reinterpret_cast<const std::uint8_t*>(kIdentityLabel.data()), kIdentityLabel.size());
  return IdentityHash::prefix_of(crypto::sha256({label, identity.view()}));
}

IdentityHash private_identity_hash(const Identity& identity) {
  return identity.hash();
}

Signature identity_sign(const Identity& identity, ByteView message) {
  return identity.signing_key().sign(message);
}

Result<void, GatewayError> verify_ed25519(std::span<const std::uint8_t, 32> public_key, ByteView message,
                                          std::span<const std::uint8_t, 64> signature) {
  if (!crypto::ed25519_verify(public_key, message, signature)) return unexpected(GatewayError::bad_signature());
  return {};
}

Result<void, GatewayError> verify_signature(const PublicIdentity& identity, ByteView message,
                                            std::span<const std::uint8_t, 64> signature) {
  return verify_ed25519(public_ed25519(identity), message, signature);
}

// Joins with dots: app name a with aspects b and c gives a.b.c, and without aspects the app name
// stands alone.
std::string full_destination_name(const DestinationName& name) {
  std::string full = name.app_name;
  for (const auto& aspect : name.aspects) {
    full += '.';
    full += aspect;
  }
  return full;
}

NameHash name_hash(const DestinationName& name) {
  const std::string full = full_destination_name(name);
  return NameHash::prefix_of(crypto::sha256({reinterpret_cast<const std::uint8_t*>(full.data()), full.size()}));
}

// The shortened name hash comes first and the identity hash second; the order is part of the
// address.
DestinationHash destination_hash(const NameHash& name, const IdentityHash& identity) {
  return DestinationHash::prefix_of(crypto::sha256({name.view(), identity.view()}));
}

DestinationHash path_request_destination_hash() {
  const NameHash name = name_hash(DestinationName("dvntransport", {"path", "request"}));
  // No identity goes in, so each node computes the same address. The input is the shortened name
  // hash, not the full name.
  return DestinationHash::prefix_of(crypto::sha256(name));
}

// The first 32 drawn bytes become the secret and the bytes after them the iv.
EphemeralKey EphemeralKey::generate(crypto::RandomSource& random) {
  // One draw: each costs a system call, which with cold caches is several microseconds.
  auto drawn = crypto::SecretBytes<48>::random(random);
  EphemeralKey key{crypto::X25519Secret(drawn.view().first<32>())};
  key.public_key = crypto::x25519_public_key(key.secret.view());
  std::copy_n(drawn.data() + 32, key.iv.size(), key.iv.begin());
  return key;
}

Result<Bytes, GatewayError> identity_encrypt(const PublicIdentity& recipient, ByteView plaintext,
                                             std::optional<std::span<const std::uint8_t, 32>> ratchet,
                                             crypto::RandomSource& random) {
  // A fresh ephemeral key per call gives each message its own shared secret and iv.
  return identity_encrypt(recipient, plaintext, ratchet, EphemeralKey::generate(random));
}

// Takes a key pair prepared beforehand, which must serve one message only: reusing it for the same
// recipient would repeat both token key and iv.
Result<Bytes, GatewayError> identity_encrypt(const PublicIdentity& recipient, ByteView plaintext,
                                             std::optional<std::span<const std::uint8_t, 32>> ratchet,
                                             EphemeralKey ephemeral) {
  const auto& ephemeral_public = ephemeral.public_key;
  const auto shared =
      crypto::x25519_shared_secret(ephemeral.secret.view(), ratchet ? *ratchet : public_x25519(recipient));
  const crypto::Token token = token_for(shared.view(), identity_hash(recipient));

  // Sized for the largest possible overhead, then cut to what the cipher really wrote.
  Bytes out(ephemeral_public.size() + plaintext.size() + crypto::kTokenMaxOverhead);
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), out.begin());
  const auto written =
      crypto::token_encrypt(token, ephemeral.iv, plaintext, MutableByteView(out).subspan(ephemeral_public.size()));
  if (!written) return unexpected(GatewayError(written.error()));
  out.resize(ephemeral_public.size() + *written);
  return out;
}

// Returns nullopt for a token that does not authenticate, which lets identity_decrypt try one key
// after another. A token below kTokenMinLength gets an empty buffer, so the size subtraction
// cannot wrap around.
std::optional<Bytes> decrypt_with_shared_secret(const Identity& identity, std::span<const std::uint8_t, 32> shared,
                                                ByteView token) {
  const crypto::Token key = token_for(shared, private_identity_hash(identity));
  // Only the front of this buffer is ever written, and only once MAC and padding hold; shrinking it afterwards
  // moves nothing, so no copy of the plaintext is left behind.
  Bytes plaintext(token.size() >= crypto::kTokenMinLength ? token.size() - 48 : 0);
  const auto result = crypto::token_decrypt(key, token, plaintext);
  if (!result) return std::nullopt;
  plaintext.resize(result->size());
  return plaintext;
}

std::optional<Bytes> identity_decrypt(const Identity& identity, ByteView data,
                                      std::span<const crypto::X25519Secret> ratchets) {
  // Exactly 32 bytes is also refused: that is an ephemeral key with no token behind it.
  if (data.size() <= 32) return std::nullopt;
  const auto ephemeral_public = data.first<32>();
  const auto token = data.subspan(32);
  // Ratchets are tried in the given order and the first success wins. The long-term key comes
  // last, for senders that used no ratchet.
  for (const auto& ratchet : ratchets) {
    const auto shared = crypto::x25519_shared_secret(ratchet.view(), ephemeral_public);
    if (auto plaintext = decrypt_with_shared_secret(identity, shared.view(), token)) return plaintext;
  }
  const auto shared = crypto::x25519_shared_secret(identity.x25519_secret(), ephemeral_public);
  return decrypt_with_shared_secret(identity, shared.view(), token);
}

}  // namespace nimbor::gateway
