/*
 * Converts announces between wire bytes and their parsed form, and signs and checks them. The
 * payload itself does not say whether it holds a ratchet, so the header's context flag has to tell
 * the decoder where the signature starts. A received payload goes through decode_announce and then
 * validate_announce, since decoding alone proves nothing about who made it. Building and
 * validating share announce_signed_data, so both work on the same bytes.
 */
#include "nimbor/gateway/announce.hpp"

#include <algorithm>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/gateway/header.hpp"

namespace nimbor::gateway {

namespace {

constexpr std::size_t kIdentityAt = 0;
constexpr std::size_t kNameHashAt = 64;
constexpr std::size_t kRandomAt = 74;
// Without a ratchet the signature starts here, at 84; with a 32-byte one it starts at 84 + 32 =
// 116.
constexpr std::size_t kRatchetAt = 84;

template <class Out>
void copy_out(ByteView from, std::size_t offset, Out& out) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
}

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Result<Announce, GatewayError> decode_announce(ByteView payload, bool context_flag) {
  // copy_out checks no lengths, so the fixed-size reads below rely on this test.
  if (payload.size() < (context_flag ? kAnnounceMinLenWithRatchet : kAnnounceMinLen)) {
    return unexpected(GatewayError::truncated());
  }
  Announce announce;
  announce.identity = *PublicIdentity::from_view(payload.subspan(kIdentityAt, PublicIdentity::size()));
  announce.name_hash = *NameHash::from_view(payload.subspan(kNameHashAt, NameHash::size()));
  copy_out(payload, kRandomAt, announce.random_hash);
  std::size_t signature_at = kRatchetAt;
  if (context_flag) {
    crypto::X25519PublicKey ratchet;
    copy_out(payload, kRatchetAt, ratchet);
    announce.ratchet = ratchet;
    signature_at += ratchet.size();
  }
  copy_out(payload, signature_at, announce.signature);
  const auto app_data = payload.subspan(signature_at + announce.signature.size());
  announce.app_data.assign(app_data.begin(), app_data.end());
  return announce;
}

// Reads the random bytes without decoding the rest; the caller must already know that the payload
// reaches past them, so at least 84 bytes.
std::span<const std::uint8_t, kAnnounceRandomLen> announce_random_hash(ByteView payload) {
  return payload.subspan(kRandomAt).first<kAnnounceRandomLen>();
}

void encode_announce(const Announce& announce, Bytes& out) {
  append(out, announce.identity);
  append(out, announce.name_hash);
  append(out, announce.random_hash);
  if (announce.ratchet) append(out, *announce.ratchet);
  append(out, announce.signature);
  append(out, announce.app_data);
}

// The destination comes first although the payload does not carry it, which ties the signature to
// one address. The signature itself is left out. The order is part of the protocol: change it and
// announces from other nodes stop verifying.
Bytes announce_signed_data(const Announce& announce, const DestinationHash& destination) {
  Bytes data;
  data.reserve(destination.size() + announce.identity.size() + announce.name_hash.size() + announce.random_hash.size() +
               (announce.ratchet ? announce.ratchet->size() : 0) + announce.app_data.size());
  append(data, destination);
  append(data, announce.identity);
  append(data, announce.name_hash);
  append(data, announce.random_hash);
  if (announce.ratchet) append(data, *announce.ratchet);
  append(data, announce.app_data);
  return data;
}

Result<void, GatewayError> validate_announce(const Announce& announce, const DestinationHash& destination) {
  // The address must follow from this identity and name hash; a valid signature alone would only
  // show that the key's holder signed, not that the destination is theirs.
  if (destination_hash(announce.name_hash, identity_hash(announce.identity)) != destination) {
    return unexpected(GatewayError::address_mismatch());
  }
  return verify_signature(announce.identity, announce_signed_data(announce, destination), announce.signature);
}

Bytes build_announce(const Identity& identity, const DestinationName& name,
                     const std::optional<crypto::X25519PublicKey>& ratchet, ByteView app_data,
                     crypto::RandomSource& random) {
  Announce announce;
  announce.identity = identity.public_identity();
  announce.name_hash = name_hash(name);
  const DestinationHash destination = destination_hash(announce.name_hash, identity_hash(announce.identity));
  random.fill(announce.random_hash);
  announce.ratchet = ratchet;
  announce.app_data.assign(app_data.begin(), app_data.end());
  // Signed last, because the signature covers the random bytes, ratchet and application data set
  // above.
  announce.signature = identity_sign(identity, announce_signed_data(announce, destination));

  PacketHeader header;
  // Must agree with the ratchet's presence, or the receiver looks for the signature at the wrong
  // offset.
  header.context_flag = announce.ratchet.has_value();
  header.destination_type = DestinationType::Single;
  header.packet_type = PacketType::Announce;
  header.destination = destination.bytes();
  Bytes packet;
  packet.reserve(kH1HeaderLen + kAnnounceMinLenWithRatchet + announce.app_data.size());
  if (!encode_header(header, packet)) fatal("H1 header always encodes");
  encode_announce(announce, packet);
  return packet;
}

}  // namespace nimbor::gateway
