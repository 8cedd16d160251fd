// The link module on its own: the handshake between an initiator and a responder, the checks on every packet of
// it, and the key the two sides end up sharing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {
namespace {

using namespace std::chrono_literals;

// Drives the link functions directly, without an engine, and passes the time in by hand. A
// handshake runs through initiate_link, accept_link_request, handle_link_proof and
// handle_link_rtt, where each step consumes the packet the one before it produced. The initiator's
// link goes from Pending to Active on the proof, the responder's from Handshake to Active on the
// round-trip packet. Requests are passed whole, because the link id is derived from them, while
// the later handlers take the payload alone. The remaining tests cover key mixing, the three MTU
// bytes and the number format of the round-trip time.
constexpr std::size_t kHeader = kH1HeaderLen;

// A view into the packet, not a copy, so the packet must outlive it. It assumes an H1 header
// without a transport id.
ByteView payload_of(const Bytes& packet) {
  return ByteView(packet).subspan(kHeader);
}
Bytes text(std::string_view value) {
  return Bytes(value.begin(), value.end());
}

// Holds the one responder identity and destination that a test's handshake uses. There is no
// registry behind the destination, so its bytes can be arbitrary.
class LinkHandshake : public ::testing::Test {
 protected:
  LinkOpening open(Instant now, std::uint32_t mtu = 8192) {
    return initiate_link(now, destination, responder_identity.public_identity(), mtu, random);
  }
  // For requests that are expected to be accepted, since the result is unpacked right away. Tests
  // of refusals call accept_link_request themselves.
  LinkAcceptance accept(const Bytes& request, Instant now, std::uint32_t mtu = 8192) {
    auto accepted = accept_link_request(now, request, responder_identity, mtu, random);
    EXPECT_TRUE(accepted.has_value());
    return std::move(*accepted);
  }

  // Must be declared before the identity, whose initializer draws from it; members are initialized
  // in declaration order.
  crypto::OsRandom random;
  Identity responder_identity = identity_generate(random);
  DestinationHash destination = DestinationHash::from_view(Bytes(16, 0xD5)).value();
};

// Follows one handshake with different clock readings at every step, so each stored time can be
// told from the others.
TEST_F(LinkHandshake, BothSidesEndActiveWithOneKeyAndTheRoundTripTime) {
  auto opening = open({100, 0});
  ASSERT_EQ(opening.request.size(), kHeader + kLinkRequestPayloadLen);
  EXPECT_EQ(opening.request[0], 0x02);  // H1, Single, LinkRequest
  // The request ends with the wanted MTU: 8192 is 0x2000, which gives 0x20 0x20 0x00 with the
  // prefix in the first byte.
  EXPECT_EQ(Bytes(opening.request.end() - 3, opening.request.end()), (Bytes{0x20, 0x20, 0x00}));
  Link& initiator = opening.link;
  EXPECT_EQ(initiator.state, LinkState::Pending);
  EXPECT_FALSE(initiator.responder);
  EXPECT_EQ(initiator.request_sent, (Instant{100, 0}));

  auto acceptance = accept(opening.request, {101, 0});
  Link& responder = acceptance.link;
  EXPECT_EQ(responder.link_id, initiator.link_id);
  EXPECT_EQ(responder.state, LinkState::Handshake);
  EXPECT_TRUE(responder.responder);
  EXPECT_EQ(responder.mtu, 8192u);
  ASSERT_EQ(acceptance.proof.size(), kHeader + kLinkProofPayloadLen);
  EXPECT_EQ(acceptance.proof[kHeader - 1], context::LinkProof);

  // Request at 100 s, proof at 102.5 s: the round trip is 2.5 s by the initiator's clock alone.
  auto rtt_packet = handle_link_proof(initiator, {102, 500'000'000}, payload_of(acceptance.proof), random);
  ASSERT_TRUE(rtt_packet.has_value());
  EXPECT_EQ(initiator.state, LinkState::Active);
  EXPECT_EQ(initiator.rtt, 2500ms);
  EXPECT_EQ(initiator.mtu, 8192u);
  // The ephemeral secret is dropped once the shared key exists.
  EXPECT_FALSE(initiator.ephemeral_secret.has_value());
  EXPECT_EQ(initiator.last_outbound, (Instant{102, 500'000'000}));
  EXPECT_EQ((*rtt_packet)[kHeader - 1], context::LinkRtt);

  auto reported = handle_link_rtt(responder, {103, 0}, payload_of(*rtt_packet));
  ASSERT_TRUE(reported.has_value());
  // The responder saw 101 s and 103 s, a gap of 2 s. That it reports 2500ms shows the value comes
  // out of the packet.
  EXPECT_EQ(*reported, 2500ms);
  EXPECT_EQ(responder.state, LinkState::Active);
  EXPECT_EQ(responder.last_inbound, (Instant{103, 0}));

  for (auto [from, to] : {std::pair{&initiator, &responder}, std::pair{&responder, &initiator}}) {
    auto packet = link_send(*from, text("over the link"), 0x42, random);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ((*packet)[kHeader - 1], 0x42);
    EXPECT_EQ(link_decrypt(*to, payload_of(*packet)), text("over the link"));
  }
}

// Turns the request into what a relay passes on: bit 0x40 marks the longer header, the hop count
// becomes 3 and a 16-byte transport id goes in before the destination. The link id must ignore all
// three, or the two ends would name different links.
TEST_F(LinkHandshake, ARequestUnderATransportHeaderNamesTheSameLink) {
  auto opening = open({0, 0});
  Bytes relayed = opening.request;
  relayed[0] |= 0x40;
  relayed[1] = 3;
  const Bytes transport_id(16, 0x77);
  relayed.insert(relayed.begin() + 2, transport_id.begin(), transport_id.end());
  EXPECT_EQ(accept(relayed, {0, 0}).link.link_id, opening.link.link_id);
}

TEST_F(LinkHandshake, RequestsOfTheWrongLengthOrWithABadKeyAreRefused) {
  auto opening = open({0, 0});
  EXPECT_TRUE(accept_link_request({}, opening.request, responder_identity, 8192, random).has_value());
  // Surplus bytes at the end are tolerated and do not enter the link id.
  Bytes longer = opening.request;
  longer.push_back(0x99);
  EXPECT_EQ(accept(longer, {0, 0}).link.link_id, opening.link.link_id);

  // One missing byte is already refused, and so is a packet that ends inside its header.
  const Bytes short_request(opening.request.begin(), opening.request.end() - 1);
  EXPECT_EQ(accept_link_request({}, short_request, responder_identity, 8192, random).error(),
            GatewayError::truncated());
  EXPECT_EQ(accept_link_request({}, Bytes{0x02}, responder_identity, 8192, random).error(), GatewayError::truncated());

  // The neutral point, a small-order point and a non-canonical encoding.
  Bytes neutral(32, 0);
  neutral[0] = 1;
  Bytes small_order(32, 0);
  // Read as little-endian this is 2^255 - 1, above the field prime 2^255 - 19, so no canonical
  // encoding looks like it.
  Bytes non_canonical(32, 0xFF);
  non_canonical[31] = 0x7F;
  for (const Bytes& key : {neutral, small_order, non_canonical}) {
    Bytes forged = opening.request;
    // Overwrites payload bytes 32 to 63, the second of the two keys, and leaves the rest of the
    // request as it was.
    std::copy(key.begin(), key.end(), forged.begin() + kHeader + 32);
    EXPECT_EQ(accept_link_request({}, forged, responder_identity, 8192, random).error(), GatewayError::bad_signature());
  }
}

// The grant is the minimum of both wishes: 8192 against 500 gives 500, and 300 against 8192 gives
// 300. The proof carries it back, so both ends finish with the same value.
TEST_F(LinkHandshake, TheResponderGrantsTheSmallerMtuAndTheInitiatorAdoptsIt) {
  struct Case {
    std::uint32_t asked, responder_mtu, granted;
  };
  for (const Case& c : {Case{8192, 8192, 8192}, Case{8192, 500, 500}, Case{300, 8192, 300}}) {
    auto opening = open({0, 0}, c.asked);
    auto acceptance = accept(opening.request, {0, 0}, c.responder_mtu);
    EXPECT_EQ(acceptance.link.mtu, c.granted);
    ASSERT_TRUE(handle_link_proof(opening.link, {0, 0}, payload_of(acceptance.proof), random).has_value());
    EXPECT_EQ(opening.link.mtu, c.granted);
  }
}

TEST_F(LinkHandshake, AGrantAboveWhatTheInitiatorAskedForIsCappedAtItsOwnMtu) {
  auto opening = open({0, 0});
  const auto ephemeral = crypto::X25519Secret::random(random);
  // Signed by the right identity, so the proof is valid in every respect but its grant of 100'000.
  // The initiator completes the link and takes the smaller number, its own 8192.
  const auto payload = sign_link_proof(opening.link.link_id, crypto::x25519_public_key(ephemeral.view()),
                                       mtu_signalling(100'000), responder_identity);
  ASSERT_TRUE(handle_link_proof(opening.link, {0, 0}, payload, random).has_value());
  EXPECT_EQ(opening.link.state, LinkState::Active);
  EXPECT_EQ(opening.link.mtu, 8192u);
}

TEST_F(LinkHandshake, ABadProofLeavesThePendingLinkAsItWas) {
  auto opening = open({0, 0});
  Link& initiator = opening.link;
  const Bytes proof = accept(opening.request, {0, 0}).proof;

  Bytes altered_mtu(proof.begin() + kHeader, proof.end());
  // The payload is a 64-byte signature, a 32-byte key and 3 signalling bytes, 99 in all. Index 98
  // is thus the last signalling byte, and index 70 below lies in the key.
  altered_mtu[98] ^= 0x01;
  Bytes altered_key = Bytes(proof.begin() + kHeader, proof.end());
  altered_key[70] ^= 0x80;
  Identity stranger = identity_generate(random);
  // Another identity answers the same request. Its proof is consistent in itself and fails just
  // because the initiator expects responder_identity.
  auto foreign = accept_link_request({0, 0}, opening.request, stranger, 8192, random);
  ASSERT_TRUE(foreign.has_value());
  const Bytes short_proof(proof.begin() + kHeader, proof.end() - 1);

  struct Case {
    const char* what;
    Bytes payload;
    GatewayError error;
  };
  const Case cases[] = {
      {"signalling altered", altered_mtu, GatewayError::bad_signature()},
      {"ephemeral key altered", altered_key, GatewayError::bad_signature()},
      {"signed by another identity", Bytes(foreign->proof.begin() + kHeader, foreign->proof.end()),
       GatewayError::bad_signature()},
      {"one byte short", short_proof, GatewayError::truncated()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle_link_proof(initiator, {1, 0}, c.payload, random).error(), c.error) << c.what;
    EXPECT_EQ(initiator.state, LinkState::Pending) << c.what;
    // No key may be set and the ephemeral secret must remain, or the genuine proof could not
    // complete the link afterwards.
    EXPECT_FALSE(initiator.token.has_value()) << c.what;
    EXPECT_TRUE(initiator.ephemeral_secret.has_value()) << c.what;
  }

  // The genuine proof still completes the link; a second copy of it finds nothing to complete.
  ASSERT_TRUE(handle_link_proof(initiator, {1, 0}, payload_of(proof), random).has_value());
  EXPECT_EQ(handle_link_proof(initiator, {1, 0}, payload_of(proof), random).error(), GatewayError::unknown_link());
}

// Role and state decide who may take a packet. The responder refuses its own proof, the initiator
// refuses its own round-trip packet, and a responder already Active refuses a second one.
TEST_F(LinkHandshake, OnlyTheWaitingSideTakesEachHandshakePacket) {
  auto opening = open({0, 0});
  auto acceptance = accept(opening.request, {0, 0});
  EXPECT_EQ(handle_link_proof(acceptance.link, {0, 0}, payload_of(acceptance.proof), random).error(),
            GatewayError::unknown_link());
  auto rtt_packet = handle_link_proof(opening.link, {0, 0}, payload_of(acceptance.proof), random);
  ASSERT_TRUE(rtt_packet.has_value());
  EXPECT_EQ(handle_link_rtt(opening.link, {0, 0}, payload_of(*rtt_packet)).error(), GatewayError::unknown_link());
  ASSERT_TRUE(handle_link_rtt(acceptance.link, {0, 0}, payload_of(*rtt_packet)).has_value());
  EXPECT_EQ(handle_link_rtt(acceptance.link, {0, 0}, payload_of(*rtt_packet)).error(), GatewayError::unknown_link());
}

TEST_F(LinkHandshake, ARoundTripPacketThatDecryptsCompletesTheResponderEvenWithoutANumber) {
  auto opening = open({0, 0});
  auto acceptance = accept(opening.request, {0, 0});
  Link& responder = acceptance.link;

  // Bytes that fail the MAC leave the responder waiting, so the real packet can still follow.
  EXPECT_EQ(handle_link_rtt(responder, {1, 0}, Bytes(64, 0xAB)).error(),
            GatewayError(crypto::CryptoError::MacMismatch));
  EXPECT_EQ(responder.state, LinkState::Handshake);

  // Encrypted with the responder's own key, which the initiator will derive too.
  auto garbage = link_encrypt(responder, Bytes{0xC0, 0x05}, random);  // nil, then a stray byte
  ASSERT_TRUE(garbage.has_value());
  // Decrypting is what proves that the peer holds the key. An unreadable number is reported as 0ns
  // and not stored, yet the link becomes Active.
  EXPECT_EQ(handle_link_rtt(responder, {2, 0}, *garbage), 0ns);
  EXPECT_EQ(responder.state, LinkState::Active);
  EXPECT_FALSE(responder.rtt.has_value());
  EXPECT_EQ(responder.last_inbound, (Instant{2, 0}));
}

TEST_F(LinkHandshake, NothingIsSentOnALinkBeforeItIsActive) {
  auto opening = open({0, 0});
  auto acceptance = accept(opening.request, {0, 0});
  // Before the proof the initiator has no key, so encrypting and decrypting fail along with
  // sending.
  EXPECT_EQ(link_send(opening.link, text("x"), 0, random).error(), GatewayError::unknown_link());
  EXPECT_EQ(link_encrypt(opening.link, text("x"), random).error(), GatewayError::unknown_link());
  EXPECT_EQ(link_decrypt(opening.link, Bytes(64, 0)).error(), GatewayError::unknown_link());
  // Here it is the state that stops the sending, as the key already exists.
  EXPECT_EQ(link_send(acceptance.link, text("x"), 0, random).error(), GatewayError::unknown_link());
  // The responder holds its key from acceptance on, ahead of its state.
  EXPECT_TRUE(link_encrypt(acceptance.link, text("x"), random).has_value());
}

TEST_F(LinkHandshake, MixingStartsFromTheHandshakeSecretEveryTime) {
  auto opening = open({0, 0});
  Link& initiator = opening.link;
  // There is no handshake secret to mix into yet, so the call returns false.
  EXPECT_FALSE(mix_link_key(initiator, text("early")));
  auto acceptance = accept(opening.request, {0, 0});
  Link& responder = acceptance.link;
  ASSERT_TRUE(handle_link_proof(initiator, {0, 0}, payload_of(acceptance.proof), random).has_value());

  // The HMAC part of the token is enough to tell one link key from another.
  const auto key_bytes = [](const Link& link) {
    return Bytes(link.token->hmac_key().begin(), link.token->hmac_key().end());
  };
  const Bytes handshake_key = key_bytes(initiator);
  ASSERT_TRUE(mix_link_key(initiator, text("session")));
  const Bytes mixed_once = key_bytes(initiator);
  // Mixing the same material again gives the same key. If it started from the current key instead,
  // two sides that had mixed a different number of times would drift apart.
  ASSERT_TRUE(mix_link_key(initiator, text("session")));
  EXPECT_EQ(key_bytes(initiator), mixed_once);
  EXPECT_NE(mixed_once, handshake_key);

  auto sealed = link_encrypt(initiator, text("mixed"), random);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(link_decrypt(responder, *sealed).error(), GatewayError(crypto::CryptoError::MacMismatch));
  ASSERT_TRUE(mix_link_key(responder, text("session")));
  // The packet refused above is readable once the responder has mixed the same text; the failed
  // attempt did not harm the link.
  EXPECT_EQ(link_decrypt(responder, *sealed), text("mixed"));
}

TEST(LinkMtu, SignallingCarriesTwentyOneBitsBehindAFixedPrefix) {
  struct Case {
    std::uint32_t mtu;
    MtuSignalling bytes;
  };
  // The low 21 bits hold the MTU, highest byte first. The largest value, 2'097'151, fills them
  // all: 0x20 | 0x1F gives 0x3F, followed by 0xFF 0xFF.
  for (const Case& c : {Case{8192, {0x20, 0x20, 0x00}}, Case{2'097'151, {0x3F, 0xFF, 0xFF}},
                        Case{256, {0x20, 0x01, 0x00}}, Case{0, {0x20, 0x00, 0x00}}}) {
    EXPECT_EQ(mtu_signalling(c.mtu), c.bytes) << c.mtu;
    EXPECT_EQ(mtu_from_signalling(c.bytes), c.mtu) << c.mtu;
  }
  // The prefix is not checked on reading: 0xE0 & 0x1F is 0, and the other two bytes give 0x0100 =
  // 256.
  EXPECT_EQ(mtu_from_signalling(MtuSignalling{0xE0, 0x01, 0x00}), 256u);
}

// One encoded number and what reading it gives; an empty optional means it is refused. The name
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct RttCase {
  const char* name;
  Bytes plaintext;
  std::optional<std::chrono::nanoseconds> seconds;
};

class LinkRtt : public ::testing::TestWithParam<RttCase> {};

TEST_P(LinkRtt, ReadsTheNumberFormsItAccepts) {
  EXPECT_EQ(read_rtt(GetParam().plaintext), GetParam().seconds);
}

// The bytes are MessagePack numbers counting seconds. Small integers, uint8, uint16 and both float
// widths are read, while uint32 is refused even for the value 5. Bytes after the number are
// ignored, missing ones are not. Negative, NaN and infinite values are refused, as is a finite
// double too large for a count of nanoseconds.
INSTANTIATE_TEST_SUITE_P(
    Forms, LinkRtt,
    ::testing::Values(RttCase{"fixint", {0x05}, 5s}, RttCase{"uint8", {0xCC, 0x05}, 5s},
                      RttCase{"uint16", {0xCD, 0x00, 0x05}, 5s}, RttCase{"float32", {0xCA, 0x40, 0xA0, 0x00, 0x00}, 5s},
                      RttCase{"float64", {0xCB, 0x40, 0x14, 0, 0, 0, 0, 0, 0}, 5s},
                      RttCase{"quarter", {0xCB, 0x3F, 0xD0, 0, 0, 0, 0, 0, 0}, 250ms},
                      RttCase{"trailing_bytes", {0x05, 0xFF, 0xFF}, 5s},
                      RttCase{"uint32", {0xCE, 0, 0, 0, 5}, std::nullopt},
                      RttCase{"marker_alone", {0xCC}, std::nullopt},
                      RttCase{"short_uint16", {0xCD, 0x00}, std::nullopt},
                      RttCase{"negative", {0xCB, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, std::nullopt},
                      RttCase{"negative_fixint", {0xFF}, std::nullopt},
                      RttCase{"not_a_number", {0xCB, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}, std::nullopt},
                      RttCase{"infinite", {0xCB, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, std::nullopt},
                      RttCase{"too_large", {0xCB, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}, std::nullopt},
                      RttCase{"empty", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<RttCase>& param) { return std::string(param.param.name); });

// The time travels as a float64 of seconds, marked by 0xCB. 2.123456789 has no exact binary form,
// so reading must recover the nearest nanosecond; cutting off the fraction could come out one
// short.
TEST(LinkRttPacket, TheSentFormReadsBackToTheNanosecond) {
  const auto plaintext = rtt_plaintext(2'123'456'789ns);
  EXPECT_EQ(plaintext[0], 0xCB);
  EXPECT_EQ(read_rtt(plaintext), 2'123'456'789ns);
}

}  // namespace
}  // namespace nimbor::gateway
