#pragma once
// Frames written byte by byte from the wire layouts, without the engine's encoders, so a fault shared by an
// encoder and its decoder cannot hide.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::test {

// Flags byte from its fields, most significant bit first.
constexpr std::uint8_t flags(bool ifac, bool h2, bool context_flag, bool transport, std::uint8_t destination_type,
                             std::uint8_t packet_type) {
  return static_cast<std::uint8_t>((ifac ? 0x80 : 0) | (h2 ? 0x40 : 0) | (context_flag ? 0x20 : 0) |
                                   (transport ? 0x10 : 0) | (destination_type & 3) << 2 | (packet_type & 3));
}

inline void put(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline Bytes h1_frame(std::uint8_t flags_byte, std::uint8_t hops, ByteView destination, std::uint8_t context,
                      ByteView payload) {
  Bytes out;
  out.reserve(19 + payload.size());
  out.push_back(flags_byte);
  out.push_back(hops);
  put(out, destination.first(16));
  out.push_back(context);
  put(out, payload);
  return out;
}

inline Bytes h2_frame(std::uint8_t flags_byte, std::uint8_t hops, ByteView transport_id, ByteView destination,
                      std::uint8_t context, ByteView payload) {
  Bytes out;
  out.reserve(35 + payload.size());
  out.push_back(static_cast<std::uint8_t>(flags_byte | 0x40));
  out.push_back(hops);
  put(out, transport_id.first(16));
  put(out, destination.first(16));
  out.push_back(context);
  put(out, payload);
  return out;
}

inline std::array<std::uint8_t, 16> first16_of_sha256(ByteView bytes) {
  const auto digest = crypto::sha256(bytes);
  std::array<std::uint8_t, 16> out;
  std::copy_n(digest.begin(), 16, out.begin());
  return out;
}

// An announce payload laid out field by field and signed over destination, key, name hash, random hash,
// ratchet and application data.
inline Bytes announce_payload(const gateway::Identity& identity, const gateway::DestinationHash& destination,
                              const gateway::NameHash& name, const std::array<std::uint8_t, 10>& random_hash,
                              const std::optional<std::array<std::uint8_t, 32>>& ratchet, ByteView app_data) {
  Bytes signed_data;
  put(signed_data, destination);
  put(signed_data, identity.public_identity());
  put(signed_data, name);
  put(signed_data, random_hash);
  if (ratchet) put(signed_data, *ratchet);
  put(signed_data, app_data);
  const auto signature = identity.signing_key().sign(signed_data);

  Bytes payload;
  put(payload, identity.public_identity());
  put(payload, name);
  put(payload, random_hash);
  if (ratchet) put(payload, *ratchet);
  put(payload, signature);
  put(payload, app_data);
  return payload;
}

// The announce frame of `identity`'s destination named `name`, heard directly (H1) unless a transport id is given.
struct AnnounceFields {
  std::uint8_t hops = 0;
  std::optional<std::array<std::uint8_t, 16>> transport_id;
  std::optional<std::array<std::uint8_t, 32>> ratchet;
  std::array<std::uint8_t, 10> random_hash{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes app_data;

  AnnounceFields& with_hops(std::uint8_t n) { return hops = n, *this; }
  AnnounceFields& via(const std::array<std::uint8_t, 16>& relay) { return transport_id = relay, *this; }
  AnnounceFields& with_ratchet(const std::array<std::uint8_t, 32>& key) { return ratchet = key, *this; }
  AnnounceFields& with_random(const std::array<std::uint8_t, 10>& bytes) { return random_hash = bytes, *this; }
  AnnounceFields& with_app_data(Bytes data) { return app_data = std::move(data), *this; }
};

inline Bytes announce_frame(const gateway::Identity& identity, const gateway::DestinationName& name,
                            const AnnounceFields& fields = {}) {
  const auto name_hash = gateway::name_hash(name);
  const auto destination = gateway::destination_hash(name_hash, gateway::private_identity_hash(identity));
  const Bytes payload =
      announce_payload(identity, destination, name_hash, fields.random_hash, fields.ratchet, fields.app_data);
  const std::uint8_t f = flags(false, false, fields.ratchet.has_value(), false, 0, 1);
  if (fields.transport_id) return h2_frame(f, fields.hops, *fields.transport_id, destination, 0, payload);
  return h1_frame(f, fields.hops, destination, 0, payload);
}

// A path request for `requested`, addressed to the path-request destination.
inline Bytes path_request_frame(ByteView requested, ByteView tag) {
  const std::string_view name = "dvntransport.path.request";
  const auto name_digest = crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  const auto destination = first16_of_sha256(ByteView(name_digest).first(10));
  Bytes payload;
  put(payload, requested);
  put(payload, tag);
  return h1_frame(flags(false, false, false, false, 2, 0), 0, destination, 0, payload);
}

// The packet hash of a frame: masked flags, then everything from the destination field on.
inline crypto::Sha256Digest hash_of_frame(ByteView frame) {
  const std::size_t skip = (frame[0] & 0x40) ? 18 : 2;
  Bytes part{static_cast<std::uint8_t>(frame[0] & 0x0F)};
  put(part, frame.subspan(skip));
  return crypto::sha256(part);
}

// A delivery proof of `proven` signed by `signer`: 64-byte form, or 96-byte form with the hash in front.
inline Bytes delivery_proof_frame(const gateway::Identity& signer, ByteView proven, bool with_hash) {
  const auto hash = hash_of_frame(proven);
  const auto signature = signer.signing_key().sign(hash);
  Bytes payload;
  if (with_hash) put(payload, hash);
  put(payload, signature);
  return h1_frame(flags(false, false, false, false, 0, 3), 0, ByteView(hash).first(16), 0, payload);
}

}  // namespace nimbor::test
