#pragma once
// Links: the three-packet handshake (request, proof, round-trip time), the link key, and the small packets that
// keep a link alive, close it, identify its peer and prove its packets. Pure operations on one `Link`; the engine
// keeps the table of links and decides when each runs.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/ed25519.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/secret.hpp"
#include "nimbor/crypto/token.hpp"
#include "nimbor/crypto/x25519.hpp"
#include "nimbor/gateway/error.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"

namespace nimbor::gateway {

enum class LinkState : std::uint8_t { Pending = 0, Handshake = 1, Active = 2, Closing = 3, Expired = 4 };

inline constexpr std::uint32_t kMtuMask = 0x1FFFFF;  // the MTU travels in 21 bits
inline constexpr std::size_t kLinkRequestPayloadLen = 67;
inline constexpr std::size_t kLinkProofPayloadLen = 99;
inline constexpr std::size_t kIdentificationLen = 128;
inline constexpr std::uint64_t kKeepaliveSecs = 360;
// A handshake survives this many whole seconds of silence, and no more.
inline constexpr std::uint64_t kHandshakeLimitSecs = 44;
inline constexpr std::uint64_t kStaleKeepalives = 4;

using MtuSignalling = std::array<std::uint8_t, 3>;
using SharedSecret = crypto::SecretBytes<32>;

struct Link {
  Link(LinkId id, bool is_responder, Instant now, std::uint32_t link_mtu, crypto::Ed25519SigningKey key)
      : link_id(id),
        responder(is_responder),
        last_inbound(now),
        last_outbound(now),
        mtu(link_mtu),
        signing_key(std::move(key)) {}

  LinkId link_id;
  LinkState state = LinkState::Pending;
  bool responder = false;
  Instant last_inbound;
  Instant last_outbound;
  std::chrono::seconds keepalive{kKeepaliveSecs};
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<Instant> request_sent;
  std::uint32_t mtu = 0;
  // The responder proves packets with its identity's key, the initiator with a key made for this link alone.
  crypto::Ed25519SigningKey signing_key;
  std::optional<crypto::X25519Secret> ephemeral_secret;
  std::optional<PublicIdentity> peer_identity;
  std::optional<crypto::Token> token;
  // Kept so that every key mixing starts again from the handshake.
  std::optional<SharedSecret> shared_secret;
};

struct LinkOpening {
  Link link;
  Bytes request;
};

struct LinkAcceptance {
  Link link;
  Bytes proof;
};

// The initiator's new link, Pending, and the request packet to send to the destination.
LinkOpening initiate_link(Instant now, const DestinationHash& destination, const PublicIdentity& peer,
                          std::uint32_t mtu, crypto::RandomSource& random);

// The responder's new link, in Handshake, and the proof packet; `request_frame` is the whole received frame.
Result<LinkAcceptance, GatewayError> accept_link_request(Instant now, ByteView request_frame, const Identity& own,
                                                         std::uint32_t mtu, crypto::RandomSource& random);

// Completes a Pending initiator link from the proof payload; gives the round-trip-time packet to send.
Result<Bytes, GatewayError> handle_link_proof(Link& link, Instant now, ByteView proof_payload,
                                              crypto::RandomSource& random);

// Completes a Handshake responder link from the round-trip-time packet; gives the time to report (zero when the
// packet carries no usable number).
Result<std::chrono::nanoseconds, GatewayError> handle_link_rtt(Link& link, Instant now, ByteView payload);

std::array<std::uint8_t, kLinkProofPayloadLen> sign_link_proof(const LinkId& link_id,
                                                               const crypto::X25519PublicKey& ephemeral_public,
                                                               const MtuSignalling& signalling, const Identity& own);
Result<void, GatewayError> verify_link_proof(ByteView proof_payload, const LinkId& link_id,
                                             const PublicIdentity& responder);

Result<Bytes, GatewayError> link_encrypt(const Link& link, ByteView plaintext, crypto::RandomSource& random);
Result<Bytes, GatewayError> link_decrypt(const Link& link, ByteView ciphertext);
// The most that a link DATA packet adds to the plaintext it carries: the header, and the token's IV, padding and
// MAC.
inline constexpr std::size_t kLinkPacketOverhead = kH1HeaderLen + crypto::kTokenMaxOverhead;
// The exact length of the link DATA packet that carries this much plaintext.
constexpr std::size_t link_packet_length(std::size_t plaintext_length) {
  return kH1HeaderLen + crypto::token_length(plaintext_length);
}
// The encrypted link DATA packet; refused unless the link is Active.
Result<Bytes, GatewayError> link_send(const Link& link, ByteView payload, std::uint8_t context,
                                      crypto::RandomSource& random);
// The explicit proof of a received link packet, signed with the link's signing key.
Bytes prove_link_packet(const Link& link, const Hash32& packet_hash);
// Re-derives the link key from the handshake's secret and `extra`; false when the link has no secret yet.
bool mix_link_key(Link& link, ByteView extra);

Bytes keepalive_packet(const Link& link);
Bytes close_packet(const LinkId& link_id);
// The sender's public identity and its signature over the link id and that identity.
Bytes identification_plaintext(const LinkId& link_id, const Identity& own);
// The identity a peer identified with, when the plaintext is well-formed and its signature holds.
std::optional<PublicIdentity> read_identification(ByteView plaintext, const LinkId& link_id);

MtuSignalling mtu_signalling(std::uint32_t mtu);
std::uint32_t mtu_from_signalling(std::span<const std::uint8_t, 3> signalling);

std::array<std::uint8_t, 9> rtt_plaintext(std::chrono::nanoseconds rtt);
// The MessagePack number at the start of `plaintext` as a duration in seconds, if it is one the link accepts.
std::optional<std::chrono::nanoseconds> read_rtt(ByteView plaintext);

// What a `Tick` at `now` has to do to a link.
enum class LinkTimer : std::uint8_t { Idle, SendKeepalive, Expire };
LinkTimer link_timer(const Link& link, Instant now);

}  // namespace nimbor::gateway
