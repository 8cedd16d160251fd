/*
 * Runs the cryptographic handshake of a link and builds or reads the packets that travel on it.
 * The initiator's request carries fresh public keys; the responder derives a token and answers
 * with a signed proof; the initiator checks it, derives the same token, turns Active and sends
 * back an encrypted round-trip time, which turns the responder Active too. The Link object carries
 * keys and state between these calls, and both handshake handlers refuse a link in the wrong role
 * or state. Afterwards the token encrypts payloads, and link_timer weighs the activity times.
 */
#include "nimbor/gateway/link.hpp"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "nimbor/crypto/derive.hpp"

namespace nimbor::gateway {

namespace {

constexpr std::uint64_t kNanosPerSec = 1'000'000'000;

// The initiator's signing key is refused unless it is a sound curve point; the responder never verifies with
// it, so this is the only check it gets.
bool ed25519_public_key_valid(std::span<const std::uint8_t, 32> key) {
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

// Time from `from` to `to`, zero when `to` is earlier; saturates far beyond any round trip.
std::chrono::nanoseconds elapsed(Instant from, Instant to) {
  if (to <= from) return std::chrono::nanoseconds{0};
  std::uint64_t secs = to.secs - from.secs;
  std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // Borrow a second when the nanoseconds run backwards: from 5 s 200 ns to 7 s 100 ns, 2 and -100
  // become 1 and 999,999,900.
  if (nanos < 0) {
    --secs;
    nanos += static_cast<std::int64_t>(kNanosPerSec);
  }
  // This is 9,223,372,036. Saturating from there on leaves room for the product plus up to
  // 999,999,999 ns in a signed 64-bit count.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kNanosPerSec;
  if (secs >= kMaxSecs) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(secs * kNanosPerSec) + nanos};
}

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The link key of a handshake secret, optionally mixed with more material, salted with the link id.
crypto::Token derive_link_token(const SharedSecret& secret, ByteView extra, const LinkId& link_id) {
  Bytes material;
  // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
  // secret in freed memory that the wipe below cannot reach.
  material.reserve(secret.size() + extra.size());
  append(material, secret.view());
  append(material, extra);
  const crypto::DerivedKey key = crypto::derive_key(material, link_id.view());
  crypto::wipe(material);
  return crypto::token_from_key(key);
}

// A link DATA packet whose payload is the token of `plaintext`, encrypted straight into the packet buffer.
Result<Bytes, GatewayError> sealed_packet(const Link& link, std::uint8_t context, ByteView plaintext,
                                          crypto::RandomSource& random) {
  if (!link.token) return unexpected(GatewayError::unknown_link());
  // Built with an empty payload, so the packet's size is the offset where the token starts. The
  // buffer then grows by the largest possible overhead and is cut to what was really written.
  Bytes packet = build_packet(link.link_id.bytes(), DestinationType::Link, PacketType::Data, context, {});
  const std::size_t header_len = packet.size();
  packet.resize(header_len + plaintext.size() + crypto::kTokenMaxOverhead);
  auto written = crypto::token_encrypt(*link.token, random, plaintext, MutableByteView(packet).subspan(header_len));
  if (!written) return unexpected(GatewayError(written.error()));
  packet.resize(header_len + *written);
  return packet;
}

}  // namespace

// Packs the low 21 bits of the MTU big-endian into three bytes, with 0x20 set in the first. An MTU
// of 500 (0x1F4) becomes 20 01 F4.
MtuSignalling mtu_signalling(std::uint32_t mtu) {
  return {static_cast<std::uint8_t>(0x20 | ((mtu >> 16) & 0x1F)), static_cast<std::uint8_t>((mtu >> 8) & 0xFF),
          static_cast<std::uint8_t>(mtu & 0xFF)};
}

// Masking with 0x1F drops the top three bits of the first byte, so 20 01 F4 reads back as 500.
std::uint32_t mtu_from_signalling(std::span<const std::uint8_t, 3> signalling) {
  return (static_cast<std::uint32_t>(signalling[0] & 0x1F) << 16) | (static_cast<std::uint32_t>(signalling[1]) << 8) |
         signalling[2];
}

std::array<std::uint8_t, 9> rtt_plaintext(std::chrono::nanoseconds rtt) {
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(rtt.count(), 0));
  // Whole seconds and the remainder are converted separately, so a large count does not lose its
  // nanoseconds before the division.
  const double seconds = static_cast<double>(count / kNanosPerSec) + static_cast<double>(count % kNanosPerSec) / 1e9;
  const auto bits = std::bit_cast<std::uint64_t>(seconds);
  // Marker 0xCB, then the double's bits with the highest byte first: 250 ms is 0.25, sent as CB 3F
  // D0 and six zero bytes.
  std::array<std::uint8_t, 9> out{0xCB};
  for (std::size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return out;
}

// Accepts more forms than rtt_plaintext writes. A marker up to 0x7F is itself the number of
// seconds; 0xCC and 0xCD precede one and two integer bytes, 0xCA a float and 0xCB a double. Other
// markers or too few bytes give no value, and bytes after the number are ignored.
std::optional<std::chrono::nanoseconds> read_rtt(ByteView plaintext) {
  if (plaintext.empty()) return std::nullopt;
  const auto big_endian = [&](std::size_t count) -> std::optional<std::uint64_t> {
    if (plaintext.size() < 1 + count) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i <= count; ++i) value = (value << 8) | plaintext[i];
    return value;
  };
  const std::uint8_t marker = plaintext[0];
  std::optional<double> seconds;
  if (marker <= 0x7F) {
    seconds = marker;
  } else if (marker == 0xCC || marker == 0xCD) {
    if (auto value = big_endian(marker == 0xCC ? 1 : 2)) seconds = static_cast<double>(*value);
  } else if (marker == 0xCA) {
    if (auto value = big_endian(4)) seconds = std::bit_cast<float>(static_cast<std::uint32_t>(*value));
  } else if (marker == 0xCB) {
    if (auto value = big_endian(8)) seconds = std::bit_cast<double>(*value);
  }
  // Negative, not a number, or beyond what a duration holds: no value.
  if (!seconds || !(*seconds >= 0.0)) return std::nullopt;
  const double nanos = *seconds * 1e9;
  // 2^63 is one past the largest signed 64-bit count, so the strict comparison keeps llround in
  // range and also rejects infinity.
  if (!(nanos < 0x1p63)) return std::nullopt;
  return std::chrono::nanoseconds{std::llround(nanos)};
}

// Starts the handshake without waiting for the peer. The secret half of the ephemeral key stays in
// the Link until handle_link_proof uses it, and the returned request has to be sent for a proof to
// come back.
LinkOpening initiate_link(Instant now, const DestinationHash& destination, const PublicIdentity& peer,
                          std::uint32_t mtu, crypto::RandomSource& random) {
  auto secret = crypto::X25519Secret::random(random);
  auto signing_key = crypto::Ed25519SigningKey::generate(random);

  Bytes payload;
  payload.reserve(kLinkRequestPayloadLen);
  append(payload, crypto::x25519_public_key(secret.view()));
  append(payload, signing_key.public_key());
  append(payload, mtu_signalling(mtu & kMtuMask));
  Bytes request =
      build_packet(destination.bytes(), DestinationType::Single, PacketType::LinkRequest, context::None, payload);

  // The id is computed from the finished request, so the request must be built first; the
  // responder computes it from the frame it receives, and both sides must agree.
  Link link(link_id_from_request(request), false, now, mtu, std::move(signing_key));
  link.request_sent = now;
  link.ephemeral_secret = std::move(secret);
  link.peer_identity = peer;
  return {std::move(link), std::move(request)};
}

Result<LinkAcceptance, GatewayError> accept_link_request(Instant now, ByteView request_frame, const Identity& own,
                                                         std::uint32_t mtu, crypto::RandomSource& random) {
  // Bit 0x40 of the first byte selects the header length. The empty test comes first so that the
  // byte can be read at all.
  const std::size_t header_len = !request_frame.empty() && (request_frame[0] & 0x40) ? kH2HeaderLen : kH1HeaderLen;
  if (request_frame.size() < header_len + kLinkRequestPayloadLen) return unexpected(GatewayError::truncated());
  const auto payload = request_frame.subspan(header_len).first<kLinkRequestPayloadLen>();
  const LinkId link_id = link_id_from_request(request_frame);
  // The smaller side wins: a request for 1200 meeting a local limit of 500 is granted 500, and the
  // proof tells the initiator so.
  const std::uint32_t granted = std::min(mtu_from_signalling(payload.subspan<64, 3>()), mtu);
  if (!ed25519_public_key_valid(payload.subspan<32, 32>())) return unexpected(GatewayError::bad_signature());

  auto ephemeral = crypto::X25519Secret::random(random);
  const auto ephemeral_public = crypto::x25519_public_key(ephemeral.view());
  SharedSecret shared = crypto::x25519_shared_secret(ephemeral.view(), payload.first<32>());

  const auto proof_payload = sign_link_proof(link_id, ephemeral_public, mtu_signalling(granted), own);
  Bytes proof =
      build_packet(link_id.bytes(), DestinationType::Link, PacketType::Proof, context::LinkProof, proof_payload);

  // The responder signs on the link with its identity key, recreated from the seed because `own`
  // is const and must keep its key.
  Link link(link_id, true, now, granted, crypto::Ed25519SigningKey::from_seed(own.signing_key().seed()));
  link.state = LinkState::Handshake;
  // The token must exist while the state is still Handshake, because handle_link_rtt needs it to
  // decrypt the packet that makes the link Active.
  link.token = derive_link_token(shared, {}, link_id);
  link.shared_secret = std::move(shared);
  return LinkAcceptance{std::move(link), std::move(proof)};
}

// Signs link id, ephemeral key, own signing key and signalling, in that order, but sends just the
// signature (64 bytes), ephemeral key (32) and signalling (3). The verifier supplies the link id
// and signing key itself, which ties the proof to this link and this identity.
std::array<std::uint8_t, kLinkProofPayloadLen> sign_link_proof(const LinkId& link_id,
                                                               const crypto::X25519PublicKey& ephemeral_public,
                                                               const MtuSignalling& signalling, const Identity& own) {
  Bytes signed_data;
  signed_data.reserve(83);
  append(signed_data, link_id);
  append(signed_data, ephemeral_public);
  append(signed_data, own.signing_key().public_key());
  append(signed_data, signalling);
  const auto signature = identity_sign(own, signed_data);

  std::array<std::uint8_t, kLinkProofPayloadLen> payload{};
  auto at = std::copy(signature.begin(), signature.end(), payload.begin());
  at = std::copy(ephemeral_public.begin(), ephemeral_public.end(), at);
  std::copy(signalling.begin(), signalling.end(), at);
  return payload;
}

Result<void, GatewayError> verify_link_proof(ByteView proof_payload, const LinkId& link_id,
                                             const PublicIdentity& responder) {
  if (proof_payload.size() < kLinkProofPayloadLen) return unexpected(GatewayError::truncated());
  // Must repeat the field order of sign_link_proof exactly, or good proofs fail. The signing key
  // comes from the expected responder, not from the payload.
  Bytes signed_data;
  signed_data.reserve(83);
  append(signed_data, link_id);
  append(signed_data, proof_payload.subspan(64, 32));
  append(signed_data, public_ed25519(responder));
  append(signed_data, proof_payload.subspan(96, 3));
  return verify_signature(responder, signed_data, proof_payload.first<64>());
}

// Completes the initiator's side. The checks run before the link is changed, so a bad proof leaves
// it Pending and a good one can still follow; a repeat after success is refused because the link
// is no longer Pending.
Result<Bytes, GatewayError> handle_link_proof(Link& link, Instant now, ByteView proof_payload,
                                              crypto::RandomSource& random) {
  if (link.responder || link.state != LinkState::Pending) return unexpected(GatewayError::unknown_link());
  if (proof_payload.size() < kLinkProofPayloadLen) return unexpected(GatewayError::truncated());
  if (!link.peer_identity || !link.ephemeral_secret) return unexpected(GatewayError::unknown_link());
  if (auto verified = verify_link_proof(proof_payload, link.link_id, *link.peer_identity); !verified) {
    return unexpected(verified.error());
  }

  // Moved out and reset so that the ephemeral secret serves a single key agreement and is not kept
  // in the link.
  const crypto::X25519Secret ephemeral = std::move(*link.ephemeral_secret);
  link.ephemeral_secret.reset();
  SharedSecret shared = crypto::x25519_shared_secret(ephemeral.view(), proof_payload.subspan<64, 32>());
  link.token = derive_link_token(shared, {}, link.link_id);
  link.shared_secret = std::move(shared);
  // A grant above what this side asked for would make frames its own framing drops.
  link.mtu = std::min(mtu_from_signalling(proof_payload.subspan<96, 3>()), link.mtu);
  link.rtt = link.request_sent ? elapsed(*link.request_sent, now) : std::chrono::nanoseconds{0};
  link.state = LinkState::Active;
  link.last_inbound = now;

  auto packet = sealed_packet(link, context::LinkRtt, rtt_plaintext(*link.rtt), random);
  if (!packet) return packet;
  link.last_outbound = now;
  return packet;
}

// Completes the responder's side. Decrypting the packet shows that the peer derived the same key,
// so the link turns Active even if the time inside cannot be read; the caller then gets zero while
// link.rtt stays empty.
Result<std::chrono::nanoseconds, GatewayError> handle_link_rtt(Link& link, Instant now, ByteView payload) {
  if (!link.responder || link.state != LinkState::Handshake) return unexpected(GatewayError::unknown_link());
  auto plaintext = link_decrypt(link, payload);
  if (!plaintext) return unexpected(plaintext.error());
  link.rtt = read_rtt(*plaintext);
  link.state = LinkState::Active;
  link.last_inbound = now;
  return link.rtt.value_or(std::chrono::nanoseconds{0});
}

Result<Bytes, GatewayError> link_encrypt(const Link& link, ByteView plaintext, crypto::RandomSource& random) {
  if (!link.token) return unexpected(GatewayError::unknown_link());
  Bytes out(plaintext.size() + crypto::kTokenMaxOverhead);
  auto written = crypto::token_encrypt(*link.token, random, plaintext, out);
  if (!written) return unexpected(GatewayError(written.error()));
  out.resize(*written);
  return out;
}

Result<Bytes, GatewayError> link_decrypt(const Link& link, ByteView ciphertext) {
  if (!link.token) return unexpected(GatewayError::unknown_link());
  // Sized to the whole ciphertext, then shortened to the plaintext length the cipher reports.
  Bytes out(ciphertext.size());
  auto plaintext = crypto::token_decrypt(*link.token, ciphertext, out);
  if (!plaintext) return unexpected(GatewayError(plaintext.error()));
  const std::size_t length = plaintext->size();
  // Whatever the cipher left behind the plaintext is not handed on with it.
  crypto::wipe(MutableByteView(out).subspan(length));
  out.resize(length);
  return out;
}

// Refuses links that are not Active, even when a token exists already. The link is const here, so
// the caller has to update last_outbound.
Result<Bytes, GatewayError> link_send(const Link& link, ByteView payload, std::uint8_t context,
                                      crypto::RandomSource& random) {
  if (link.state != LinkState::Active) return unexpected(GatewayError::unknown_link());
  return sealed_packet(link, context, payload, random);
}

// Sends the packet hash followed by its signature. The link's signing key is the one generated in
// initiate_link on the initiator's side and the identity key on the responder's.
Bytes prove_link_packet(const Link& link, const Hash32& packet_hash) {
  const auto signature = link.signing_key.sign(packet_hash);
  Bytes payload;
  payload.reserve(packet_hash.size() + signature.size());
  append(payload, packet_hash);
  append(payload, signature);
  return build_packet(link.link_id.bytes(), DestinationType::Link, PacketType::Proof, context::None, payload);
}

// Derivation restarts from the shared secret on each call, so material does not accumulate: a
// second call replaces the effect of the first. Both ends must mix the same bytes at the same
// point in the traffic, or they can no longer decrypt each other. Returns false before the
// handshake has produced a secret.
bool mix_link_key(Link& link, ByteView extra) {
  if (!link.shared_secret) return false;
  link.token = derive_link_token(*link.shared_secret, extra, link.link_id);
  return true;
}

Bytes keepalive_packet(const Link& link) {
  // The byte tells the two directions apart: 0xFE from the responder, 0xFF from the initiator.
  const std::array<std::uint8_t, 1> payload{static_cast<std::uint8_t>(link.responder ? 0xFE : 0xFF)};
  return build_packet(link.link_id.bytes(), DestinationType::Link, PacketType::Data, context::Keepalive, payload);
}

Bytes close_packet(const LinkId& link_id) {
  return build_packet(link_id.bytes(), DestinationType::Link, PacketType::Data, context::LinkClose, link_id);
}

Bytes identification_plaintext(const LinkId& link_id, const Identity& own) {
  const PublicIdentity& identity = own.public_identity();
  Bytes signed_data;
  signed_data.reserve(link_id.size() + identity.size());
  // The link id is signed but not sent, so an identification copied onto another link fails
  // verification there.
  append(signed_data, link_id);
  append(signed_data, identity);
  const auto signature = identity_sign(own, signed_data);
  Bytes plaintext;
  plaintext.reserve(kIdentificationLen);
  append(plaintext, identity);
  append(plaintext, signature);
  return plaintext;
}

// The identity is read from the message and checked against its own signature, so success proves
// possession of that key, not that the identity is one the caller expects.
std::optional<PublicIdentity> read_identification(ByteView plaintext, const LinkId& link_id) {
  if (plaintext.size() != kIdentificationLen) return std::nullopt;
  const auto identity = PublicIdentity(plaintext.first<64>());
  Bytes signed_data;
  signed_data.reserve(link_id.size() + identity.size());
  append(signed_data, link_id);
  append(signed_data, identity);
  if (!verify_signature(identity, signed_data, plaintext.last<64>())) return std::nullopt;
  return identity;
}

LinkTimer link_timer(const Link& link, Instant now) {
  const auto keepalive = static_cast<std::uint64_t>(link.keepalive.count());
  switch (link.state) {
    case LinkState::Pending:
    case LinkState::Handshake:
      // Ages are whole seconds and the comparison is strict, so a handshake expires one full
      // second after the limit is reached.
      return age_secs(now, link.last_inbound) > kHandshakeLimitSecs ? LinkTimer::Expire : LinkTimer::Idle;
    case LinkState::Closing:
    case LinkState::Expired:
      return LinkTimer::Idle;
    case LinkState::Active:
      // Silence from the peer is tested before the keep-alive, so a stale link expires rather than
      // sending once more. Only inbound traffic holds off expiry; sending does not.
      if (age_secs(now, link.last_inbound) >= kStaleKeepalives * keepalive) return LinkTimer::Expire;
      // With a 10-second interval, 9.9 s since the last send counts as 9 and stays idle, while
      // 10.0 s sends.
      if (age_secs(now, link.last_outbound) >= keepalive) return LinkTimer::SendKeepalive;
      return LinkTimer::Idle;
  }
  return LinkTimer::Idle;
}

}  // namespace nimbor::gateway
