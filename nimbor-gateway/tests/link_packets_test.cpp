// The small packets of an established link, and the timer decisions a tick makes for one link.
#include <gtest/gtest.h>

#include <string>

#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {
namespace {

// The context byte is the last one of the header, at kHeader - 1, and the payload starts at
// kHeader.
constexpr std::size_t kHeader = kH1HeaderLen;

LinkId some_link_id() {
  return LinkId::from_view(Bytes(16, 0x3C)).value();
}

// Sets the state by assignment, with no handshake run, so a link can be put in any state at once.
// The signing key is new on each call, so a test that checks a signature has to keep the link it
// signed with.
Link bare_link(bool responder, LinkState state, crypto::RandomSource& random) {
  Link link(some_link_id(), responder, {0, 0}, 8192, crypto::Ed25519SigningKey::generate(random));
  link.state = state;
  return link;
}

TEST(LinkPackets, KeepaliveAndCloseTravelInTheClear) {
  crypto::OsRandom random;
  // The single payload byte tells the two ends apart: the initiator sends 0xFF, the responder
  // 0xFE.
  for (auto [responder, byte] : {std::pair{false, 0xFF}, std::pair{true, 0xFE}}) {
    const Bytes packet = keepalive_packet(bare_link(responder, LinkState::Active, random));
    ASSERT_EQ(packet.size(), kHeader + 1);
    EXPECT_EQ(packet[0], 0x0C);  // Link destination, Data
    EXPECT_EQ(packet[kHeader - 1], context::Keepalive);
    EXPECT_EQ(packet[kHeader], byte);
  }
  const Bytes close = close_packet(some_link_id());
  EXPECT_EQ(close[kHeader - 1], context::LinkClose);
  EXPECT_EQ(Bytes(close.begin() + kHeader, close.end()), Bytes(16, 0x3C));
  // Bytes 2 to 17 are the destination field, after the flags and hop bytes, so the link id stands
  // in the packet twice: as destination and as payload.
  EXPECT_EQ(Bytes(close.begin() + 2, close.begin() + 18), Bytes(16, 0x3C));
}

TEST(LinkPackets, APacketProofIsTheHashSignedWithTheLinksKey) {
  crypto::OsRandom random;
  const Link link = bare_link(true, LinkState::Active, random);
  Hash32 hash{};
  hash.fill(0x5A);
  const Bytes proof = prove_link_packet(link, hash);
  // 96 is the 32-byte hash followed by a 64-byte signature. A wrong length ends the test here,
  // because the subspans below need all those bytes.
  ASSERT_EQ(proof.size(), kHeader + 96);
  EXPECT_EQ(proof[0], 0x0F);  // Link destination, Proof
  EXPECT_EQ(proof[kHeader - 1], context::None);
  const ByteView payload = ByteView(proof).subspan(kHeader);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 32), Bytes(32, 0x5A));
  EXPECT_TRUE(verify_ed25519(link.signing_key.public_key(), hash, payload.subspan<32, 64>()).has_value());
}

TEST(LinkPackets, IdentificationHoldsOnlyForItsOwnLinkAndIdentity) {
  crypto::OsRandom random;
  const Identity identity = identity_generate(random);
  const Bytes plaintext = identification_plaintext(some_link_id(), identity);
  ASSERT_EQ(plaintext.size(), kIdentificationLen);
  EXPECT_EQ(read_identification(plaintext, some_link_id()), identity.public_identity());

  // The same bytes are refused under another link id, so an identification made for one link does
  // not count on the next.
  const LinkId other_link = LinkId::from_view(Bytes(16, 0x3D)).value();
  EXPECT_EQ(read_identification(plaintext, other_link), std::nullopt);
  Bytes other_identity = plaintext;
  other_identity[3] ^= 0x01;  // the X25519 half is signed along with the rest
  EXPECT_EQ(read_identification(other_identity, some_link_id()), std::nullopt);
  // The length has to match exactly: one byte more is refused, and so is a prefix of 127 bytes.
  Bytes longer = plaintext;
  longer.push_back(0);
  EXPECT_EQ(read_identification(longer, some_link_id()), std::nullopt);
  EXPECT_EQ(read_identification(ByteView(plaintext).first(127), some_link_id()), std::nullopt);
}

// Times are {seconds, nanoseconds}. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct TimerCase {
  const char* name;
  LinkState state;
  Instant last_inbound;
  Instant last_outbound;
  Instant now;
  LinkTimer expected;
};

class LinkTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(LinkTimers, DecideAtTheirBoundaries) {
  crypto::OsRandom random;
  const TimerCase& c = GetParam();
  Link link = bare_link(false, c.state, random);
  link.last_inbound = c.last_inbound;
  link.last_outbound = c.last_outbound;
  EXPECT_EQ(link_timer(link, c.now), c.expected);
}

// Pending and Handshake links expire 45 s after the times they hold: from 10 s to 55 s, and with 5
// ns added, at 55 s and 5 ns. An active link is due a keep-alive 360 s after its last outbound
// packet, so from 100 s to 459 s it is still idle, and it expires 1440 s after its last inbound
// one. At 1440 s with both times zero both limits are past, and Expire has to win. A clock behind
// the stored times must not turn into a huge elapsed time.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, LinkTimers,
    ::testing::Values(
        TimerCase{"pending_just_before", LinkState::Pending, {10, 0}, {10, 0}, {54, 999'999'999}, LinkTimer::Idle},
        TimerCase{"pending_at_limit", LinkState::Pending, {10, 0}, {10, 0}, {55, 0}, LinkTimer::Expire},
        TimerCase{"handshake_at_limit", LinkState::Handshake, {10, 5}, {10, 5}, {55, 5}, LinkTimer::Expire},
        TimerCase{"handshake_just_before", LinkState::Handshake, {10, 5}, {10, 5}, {55, 4}, LinkTimer::Idle},
        TimerCase{"active_quiet", LinkState::Active, {0, 0}, {0, 0}, {359, 999'999'999}, LinkTimer::Idle},
        TimerCase{"keepalive_due", LinkState::Active, {0, 0}, {0, 0}, {360, 0}, LinkTimer::SendKeepalive},
        TimerCase{"keepalive_counts_outbound_only", LinkState::Active, {0, 0}, {100, 0}, {459, 0}, LinkTimer::Idle},
        TimerCase{"stale_just_before", LinkState::Active, {0, 0}, {1400, 0}, {1439, 999'999'999}, LinkTimer::Idle},
        TimerCase{"stale_wins_over_keepalive", LinkState::Active, {0, 0}, {0, 0}, {1440, 0}, LinkTimer::Expire},
        TimerCase{"clock_moved_back", LinkState::Active, {500, 0}, {500, 0}, {0, 0}, LinkTimer::Idle},
        TimerCase{"closing_is_left_alone", LinkState::Closing, {0, 0}, {0, 0}, {100'000, 0}, LinkTimer::Idle},
        TimerCase{"expired_is_left_alone", LinkState::Expired, {0, 0}, {0, 0}, {100'000, 0}, LinkTimer::Idle}),
    [](const ::testing::TestParamInfo<TimerCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nimbor::gateway
