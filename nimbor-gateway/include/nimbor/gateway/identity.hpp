#pragma once
// Identities, their hashes, destination names and hashes, signatures and encryption to an identity.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/ed25519.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/fixed_bytes.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"
#include "nimbor/crypto/x25519.hpp"
#include "nimbor/gateway/error.hpp"

namespace nimbor::gateway {

struct PublicIdentityTag;
struct IdentityHashTag;
struct NameHashTag;
struct DestinationHashTag;

// The X25519 public key, then the Ed25519 public key.
using PublicIdentity = crypto::FixedBytes<PublicIdentityTag, 64>;
using IdentityHash = crypto::FixedBytes<IdentityHashTag, 16>;
using NameHash = crypto::FixedBytes<NameHashTag, 10>;
using DestinationHash = crypto::FixedBytes<DestinationHashTag, 16>;
using Signature = crypto::Ed25519Signature;

inline constexpr std::size_t kIdentityFileLength = 64;

inline std::span<const std::uint8_t, 32> public_x25519(const PublicIdentity& identity) {
  return identity.view().first<32>();
}
inline std::span<const std::uint8_t, 32> public_ed25519(const PublicIdentity& identity) {
  return identity.view().last<32>();
}

// A node's private identity. Move-only; its secrets are wiped when it is dropped or moved from.
class Identity {
 public:
  Identity(crypto::X25519Secret x25519_secret, crypto::Ed25519SigningKey signing_key);

  std::span<const std::uint8_t, 32> x25519_secret() const { return x25519_secret_.view(); }
  const crypto::Ed25519SigningKey& signing_key() const { return signing_key_; }
  const PublicIdentity& public_identity() const { return public_; }
  // Kept, as every packet sealed to this identity needs it to decrypt.
  const IdentityHash& hash() const { return hash_; }

 private:
  crypto::X25519Secret x25519_secret_;
  crypto::Ed25519SigningKey signing_key_;
  PublicIdentity public_;
  IdentityHash hash_;
};

// Draws the X25519 secret first, then the Ed25519 seed.
Identity identity_generate(crypto::RandomSource& random);
// The 64-byte file form: X25519 secret, then Ed25519 seed. Every 64-byte value is an identity; other lengths
// are refused.
std::optional<Identity> identity_from_bytes(ByteView bytes);
crypto::SecretBytes<kIdentityFileLength> identity_to_bytes(const Identity& identity);
PublicIdentity identity_public_key(const Identity& identity);
IdentityHash identity_hash(const PublicIdentity& identity);
IdentityHash private_identity_hash(const Identity& identity);

// Cannot fail for a valid key; a failing primitive ends the process.
Signature identity_sign(const Identity& identity, ByteView message);
// Strict Ed25519 against the identity's Ed25519 half; any failure is BadSignature.
Result<void, GatewayError> verify_signature(const PublicIdentity& identity, ByteView message,
                                            std::span<const std::uint8_t, 64> signature);
// The same against a bare Ed25519 public key.
Result<void, GatewayError> verify_ed25519(std::span<const std::uint8_t, 32> public_key, ByteView message,
                                          std::span<const std::uint8_t, 64> signature);

struct DestinationName {
  DestinationName(std::string app, std::vector<std::string> aspect_list)
      : app_name(std::move(app)), aspects(std::move(aspect_list)) {}
  std::string app_name;
  std::vector<std::string> aspects;
};

// The application name and each aspect joined with ".", nothing checked or escaped.
std::string full_destination_name(const DestinationName& name);
NameHash name_hash(const DestinationName& name);
// The address of a destination that belongs to an identity.
DestinationHash destination_hash(const NameHash& name, const IdentityHash& identity);
// dvntransport.path.request, which belongs to no identity.
DestinationHash path_request_destination_hash();

// The key pair and the IV of one encryption to an identity, used once. Making them is half the sender's work, so
// they may be made ahead of the packet they seal.
struct EphemeralKey {
  crypto::X25519Secret secret;
  crypto::X25519PublicKey public_key{};
  std::array<std::uint8_t, 16> iv{};
  // Draws the secret, then the IV, in one draw.
  static EphemeralKey generate(crypto::RandomSource& random);
};

// The ephemeral X25519 public key, then a token keyed from the shared secret with the recipient (or its
// ratchet key) and salted with the recipient's identity hash. Draws the ephemeral secret, then the IV.
Result<Bytes, GatewayError> identity_encrypt(const PublicIdentity& recipient, ByteView plaintext,
                                             std::optional<std::span<const std::uint8_t, 32>> ratchet,
                                             crypto::RandomSource& random);
// The same with an ephemeral key and IV made before; nothing is drawn.
Result<Bytes, GatewayError> identity_encrypt(const PublicIdentity& recipient, ByteView plaintext,
                                             std::optional<std::span<const std::uint8_t, 32>> ratchet,
                                             EphemeralKey ephemeral);
// Tries each ratchet secret in order, then the identity's own key; nothing when none decrypts.
std::optional<Bytes> identity_decrypt(const Identity& identity, ByteView data,
                                      std::span<const crypto::X25519Secret> ratchets);
// One attempt with a shared secret already agreed.
std::optional<Bytes> decrypt_with_shared_secret(const Identity& identity, std::span<const std::uint8_t, 32> shared,
                                                ByteView token);

}  // namespace nimbor::gateway
