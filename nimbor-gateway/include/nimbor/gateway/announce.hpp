#pragma once
// Announces: a destination's signed statement of its public keys. The header's context flag alone says whether
// a ratchet key is present, on encoding and on decoding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/x25519.hpp"
#include "nimbor/gateway/error.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::gateway {

inline constexpr std::size_t kAnnounceRandomLen = 10;
inline constexpr std::size_t kAnnounceMinLen = 148;
inline constexpr std::size_t kAnnounceMinLenWithRatchet = 180;

struct Announce {
  PublicIdentity identity;
  NameHash name_hash;
  std::array<std::uint8_t, kAnnounceRandomLen> random_hash{};
  std::optional<crypto::X25519PublicKey> ratchet;
  crypto::Ed25519Signature signature{};
  Bytes app_data;
};

Result<Announce, GatewayError> decode_announce(ByteView payload, bool context_flag);
// The random hash of an announce payload that decoded, read in place.
std::span<const std::uint8_t, kAnnounceRandomLen> announce_random_hash(ByteView payload);
void encode_announce(const Announce& announce, Bytes& out);
Bytes announce_signed_data(const Announce& announce, const DestinationHash& destination);
// The address check comes first, so a forged address costs no signature work.
Result<void, GatewayError> validate_announce(const Announce& announce, const DestinationHash& destination);

// The complete announce packet of one of our own destinations, with the ratchet key it announces if any.
Bytes build_announce(const Identity& identity, const DestinationName& name,
                     const std::optional<crypto::X25519PublicKey>& ratchet, ByteView app_data,
                     crypto::RandomSource& random);

}  // namespace nimbor::gateway
