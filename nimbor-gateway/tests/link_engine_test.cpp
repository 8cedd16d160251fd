// Links between two engines wired back to back: the handshake, traffic both ways, closing, the timers, and the
// packets an attacker on the wire could send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/link.hpp"
#include "support/back_to_back.hpp"
#include "support/engine_fixture.hpp"

namespace nimbor::test {
namespace {

using namespace std::chrono_literals;
using namespace gateway;
using T = GatewayTesting;

// Takes links through their whole life and checks the actions each engine returns at every stage.
// The LinkEngine tests join two engines by a simulated wire: SetUp exchanges announcements,
// open_link carries a handshake, and deliver and tick then give one node a frame or a time
// directly, past the wire and its clock. The limit tests use a single engine instead, with
// HandRequests playing the initiators, which makes it cheap to fill the link table or a
// connection's share. Time moves only when a test moves it, so deadlines are checked to the
// nanosecond.
constexpr InterfaceId kWire = 1;

Frame text(std::string_view value) {
  return Frame(Bytes(value.begin(), value.end()));
}
Bytes bytes(std::string_view value) {
  return Bytes(value.begin(), value.end());
}
// The packet type is the low two bits of the first byte.
std::uint8_t packet_type(const Frame& frame) {
  return frame[0] & 0x03;
}
// The context is the last byte of the header, so the frame must hold at least a whole header.
std::uint8_t context_of(const Frame& frame) {
  return frame[kH1HeaderLen - 1];
}
// Both fields are compared because the proof type is also used for answers to channel packets.
bool is_link_proof(const Frame& frame) {
  return packet_type(frame) == static_cast<std::uint8_t>(PacketType::Proof) && context_of(frame) == context::LinkProof;
}
// True for a close of whichever link and for whichever reason; tests that care about those look at
// the event itself.
bool closes(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    const auto* event = std::get_if<action::LinkEvent>(&action);
    if (event && std::holds_alternative<link_event::Closed>(event->event)) return true;
  }
  return false;
}
// Keeps the nanoseconds, so that a tick can fall one nanosecond before a deadline.
Instant at(const Instant& start, std::chrono::nanoseconds later) {
  return Instant::from_duration(std::chrono::seconds(start.secs) + std::chrono::nanoseconds(start.nanos) + later);
}

class LinkEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    a = net.add_node();
    b = net.add_node();
    net.connect(a, kWire, b, kWire);
    a_destination = net.engine(a).register_destination(DestinationName("copy", {"receive"}));
    b_destination = net.engine(b).register_destination(DestinationName("pipe", {"stream"}));
    net.feed(a, event::AnnounceDestination{a_destination, Frame()});
    net.feed(b, event::AnnounceDestination{b_destination, Frame()});
    net.run();
    // Each identity is read from the other node's log, as it came over the wire. at(0) throws if
    // the announcement did not arrive.
    a_identity = net.actions_of<action::AnnounceReceived>(b).at(0).identity;
    b_identity = net.actions_of<action::AnnounceReceived>(a).at(0).identity;
    net.clear_logs();
    // The zero point for tick, and the last activity of a link opened without moving the clock.
    start = net.now();
  }

  // Opens a link from a to b and carries the whole handshake.
  LinkId open_link() {
    net.feed(a, event::OpenLink{b_destination});
    net.run();
    auto established = events<link_event::Established>(a);
    EXPECT_FALSE(established.empty());
    // The id is taken before the logs are cleared, so the counts a test makes afterwards leave the
    // handshake out.
    const LinkId link = established.back().link;
    net.clear_logs();
    return link;
  }

  template <class Form>
  std::vector<Form> events(std::size_t node) const {
    return net.link_events<Form>(node);
  }
  std::vector<Frame> sent(std::size_t node) const {
    std::vector<Frame> out;
    for (const auto& send : net.actions_of<action::Send>(node)) out.push_back(send.frame);
    return out;
  }
  // Hands the frame straight to the node, untouched by the faults set on the wire.
  std::vector<Action> deliver(std::size_t node, Bytes frame) {
    return net.feed(node, event::InboundFrame{kWire, Frame(std::move(frame))});
  }
  // Moves the clock of this node alone, to a time counted from `start` and not from the last tick.
  std::vector<Action> tick(std::size_t node, std::chrono::nanoseconds after_start) {
    return net.feed(node, event::Tick{at(start, after_start)});
  }
  // Frames are lost on the wire, but the sends still stand in the returned actions and in the log,
  // where a test can pick them up.
  void drop_everything() {
    net.set_faults([](std::size_t, const Frame&) { return Fate::Drop; });
  }

  BackToBack net;
  std::size_t a = 0, b = 0;
  DestinationHash a_destination, b_destination;
  PublicIdentity a_identity, b_identity;
  Instant start;
};

TEST_F(LinkEngine, TheHandshakeEstablishesBothSidesWithTheRoundTripTime) {
  net.feed(a, event::OpenLink{b_destination});
  // b first hears of the link after the jump, so the 250 ms it reports cannot be its own
  // measurement; it has to come from a's packet.
  net.advance(250ms);  // the request is still on the wire while both clocks move on

  const auto on_a = events<link_event::Established>(a);
  const auto on_b = events<link_event::Established>(b);
  ASSERT_EQ(on_a.size(), 1u);
  ASSERT_EQ(on_b.size(), 1u);
  EXPECT_EQ(on_a[0].link, on_b[0].link);
  EXPECT_EQ(on_a[0].rtt, 250ms);
  EXPECT_EQ(on_b[0].rtt, 250ms);

  const auto from_a = sent(a);
  // Three packets make the handshake: a's request, b's proof, and a's round-trip-time packet.
  ASSERT_EQ(from_a.size(), 2u);
  EXPECT_EQ(packet_type(from_a[0]), static_cast<std::uint8_t>(PacketType::LinkRequest));
  EXPECT_EQ(from_a[0].size(), kH1HeaderLen + kLinkRequestPayloadLen);
  EXPECT_EQ(context_of(from_a[1]), context::LinkRtt);
  const auto from_b = sent(b);
  ASSERT_EQ(from_b.size(), 1u);
  EXPECT_TRUE(is_link_proof(from_b[0]));

  for (std::size_t node : {a, b}) {
    const Link* link = T::link(net.engine(node), on_a[0].link);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->state, LinkState::Active);
    EXPECT_EQ(link->mtu, 8192u);
  }
}

TEST_F(LinkEngine, DataPipeDataAndIdentificationTravelBothWays) {
  const LinkId link = open_link();
  struct Direction {
    std::size_t from, to;
    const PublicIdentity* identity;
  };
  for (const Direction& d : {Direction{a, b, &a_identity}, Direction{b, a, &b_identity}}) {
    // Cleared for each direction, so the counts below belong to one sender.
    net.clear_logs();
    net.feed(d.from, event::LinkSend{0x42, link, text("link data")});
    // SendData addressed to a link id travels as link data, and the receiver cannot tell it from a
    // LinkSend.
    net.feed(d.from, event::SendData{7, link.bytes(), text("sent as data")});
    net.feed(d.from, event::LinkSend{context::ResourceProof, link, text("context five")});
    net.feed(d.from, event::PipeSend{link, text("piped")});
    net.feed(d.from, event::IdentifyOnLink{link});
    net.run();

    const auto data = events<link_event::Data>(d.to);
    // Two LinkSends and one SendData. The piped data and the identification come out as actions of
    // their own and are not counted here.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].payload, bytes("link data"));
    EXPECT_EQ(data[0].context, 0x42);
    EXPECT_EQ(data[0].link, link);
    EXPECT_EQ(data[1].payload, bytes("sent as data"));
    EXPECT_EQ(data[1].context, 7);
    EXPECT_EQ(data[2].context, context::ResourceProof);
    const auto piped = net.actions_of<action::PipeData>(d.to);
    ASSERT_EQ(piped.size(), 1u);
    EXPECT_EQ(piped[0].payload, bytes("piped"));
    EXPECT_EQ(piped[0].link, link);
    const auto identified = events<link_event::Identified>(d.to);
    ASSERT_EQ(identified.size(), 1u);
    // The event carries the hash of the identity, while the engine keeps the identity itself for
    // as long as the link lasts.
    EXPECT_EQ(identified[0].identity, identity_hash(*d.identity));
    ASSERT_NE(T::link_identity(net.engine(d.to), link), nullptr);
    EXPECT_EQ(*T::link_identity(net.engine(d.to), link), *d.identity);
    // Nothing comes back for any of it.
    EXPECT_TRUE(sent(d.to).empty());
  }
}

TEST_F(LinkEngine, EitherSideClosesAndEachHearsItsOwnReason) {
  for (auto [closer, other] : {std::pair{a, b}, std::pair{b, a}}) {
    const LinkId link = open_link();
    // Gives the closing side an identity to forget; otherwise the check for it below would hold
    // trivially.
    net.feed(other, event::IdentifyOnLink{link});
    net.run();
    net.clear_logs();

    const auto actions = net.feed(closer, event::CloseLink{link});
    // The packet for the peer comes first, then the report of the local close.
    ASSERT_EQ(actions.size(), 2u);
    const auto& close = std::get<action::Send>(actions[0]);
    EXPECT_EQ(context_of(close.frame), context::LinkClose);
    // After the header, the close packet carries the link id and nothing else.
    EXPECT_EQ(close.frame.slice(kH1HeaderLen).to_bytes(), Bytes(link.begin(), link.end()));
    const auto& local = std::get<link_event::Closed>(std::get<action::LinkEvent>(actions[1]).event);
    EXPECT_EQ(local.reason, link_event::CloseReason::Local);
    EXPECT_EQ(local.link, link);
    net.run();
    const auto remote = events<link_event::Closed>(other);
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0].reason, link_event::CloseReason::Peer);

    // Nothing of the link is left on either side, the peer's identification included.
    for (std::size_t node : {a, b}) {
      EXPECT_EQ(T::link(net.engine(node), link), nullptr);
      EXPECT_EQ(T::link_identity(net.engine(node), link), nullptr);
      EXPECT_TRUE(net.feed(node, event::LinkSend{0, link, text("late")}).empty());
      EXPECT_TRUE(net.feed(node, event::CloseLink{link}).empty());
    }
    // A close that arrives a second time finds no link and is not reported again.
    EXPECT_TRUE(deliver(other, close_packet(link)).empty());
  }
}

TEST_F(LinkEngine, ALinkThatIsNotActiveSendsNothingButStillCloses) {
  drop_everything();
  net.feed(a, event::OpenLink{b_destination});
  // No Established event will come, so the id is worked out from the request, as the responder
  // would do it.
  const LinkId link = link_id_from_request(sent(a).at(0));
  const LinkId unknown = LinkId::from_view(Bytes(16, 0xEE)).value();
  // The link is still pending here, and the unknown id belongs to no link. In both cases the
  // engine must neither send nor report.
  for (const GatewayEvent& command :
       {GatewayEvent{event::PipeSend{link, text("x")}}, GatewayEvent{event::LinkSend{0, link, text("x")}},
        GatewayEvent{event::IdentifyOnLink{link}}, GatewayEvent{event::MixLinkKey{link, text("x")}},
        GatewayEvent{event::CloseLink{unknown}}, GatewayEvent{event::IdentifyOnLink{unknown}},
        GatewayEvent{event::MixLinkKey{unknown, text("x")}}}) {
    EXPECT_TRUE(net.feed(a, command).empty()) << command.index();
  }
  // A refused command must not count as sending, or it would put off the next keep-alive.
  EXPECT_EQ(T::link(net.engine(a), link)->last_outbound, start);

  const auto actions = net.feed(a, event::CloseLink{link});
  // Even a pending link tells the peer that it is closing, since the peer may already have its
  // half of the link.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(context_of(std::get<action::Send>(actions[0]).frame), context::LinkClose);
  EXPECT_EQ(T::link_count(net.engine(a)), 0u);
}

TEST_F(LinkEngine, OnlyRequestsForLocalDestinationsMakeLinks) {
  drop_everything();
  net.feed(a, event::OpenLink{b_destination});
  Bytes request = sent(a).at(0).to_bytes();
  // Byte 2 is the first byte of the destination hash; byte 0 holds the flags and byte 1 the hop
  // count.
  request[2] ^= 0x01;  // another destination
  EXPECT_TRUE(deliver(b, request).empty());
  // The destination type field is not looked at.
  Bytes as_group = sent(a).at(0).to_bytes();
  // Clears the two destination type bits, mask 0x0C, and sets them to 1, leaving the packet type
  // and the other flags alone.
  as_group[0] = static_cast<std::uint8_t>((as_group[0] & ~0x0C) | 0x04);
  EXPECT_EQ(deliver(b, as_group).size(), 1u);
  // One link for two requests also shows that the one for another destination left nothing behind.
  EXPECT_EQ(T::link_count(net.engine(b)), 1u);
}

TEST_F(LinkEngine, AReplayedRequestLeavesTheLiveLinkAlone) {
  net.feed(a, event::OpenLink{b_destination});
  // The link id is derived from the request, so the same bytes always name the same link.
  const Bytes request = sent(a).at(0).to_bytes();
  net.run();
  const LinkId link = events<link_event::Established>(a).at(0).link;
  net.clear_logs();

  // Answering would start a new handshake under the same id and put it in place of the link that
  // is in use.
  EXPECT_TRUE(deliver(b, request).empty());
  EXPECT_EQ(T::link(net.engine(b), link)->state, LinkState::Active);
  // Data that still decrypts at b shows that its keys were not replaced.
  net.feed(a, event::LinkSend{0, link, text("still here")});
  net.run();
  ASSERT_EQ(events<link_event::Data>(b).size(), 1u);
  EXPECT_TRUE(events<link_event::Closed>(b).empty());
}

TEST_F(LinkEngine, ADamagedOrForgedProofIsIgnoredAndTheGenuineOneStillCompletes) {
  std::optional<Frame> proof;
  // The proof is caught on the wire and kept, so altered copies can be tried while a still waits
  // for it.
  net.set_faults([&](std::size_t, const Frame& frame) {
    if (!is_link_proof(frame)) return Fate::Deliver;
    proof = frame;
    return Fate::Drop;
  });
  net.feed(a, event::OpenLink{b_destination});
  net.run();
  ASSERT_TRUE(proof.has_value());
  const Bytes genuine = proof->to_bytes();
  const LinkId link = link_id_from_request(sent(a).at(0));

  // The proof ends with its MTU field. sign_link_proof takes that field too, so a changed value no
  // longer fits the signature.
  Bytes damaged_mtu = genuine;
  damaged_mtu.back() ^= 0x01;
  Bytes damaged_signature = genuine;
  damaged_signature[kH1HeaderLen + 10] ^= 0x40;
  const Bytes short_proof(genuine.begin(), genuine.end() - 1);
  SeededRandom stranger_random(99);
  const Identity stranger = identity_generate(stranger_random);
  // This proof is well formed and signed, but with an identity other than the one b announced, and
  // a checks against b's.
  const auto forged_payload =
      sign_link_proof(link, crypto::x25519_public_key(stranger.x25519_secret()), mtu_signalling(8192), stranger);
  const Bytes forged =
      build_packet(link.bytes(), DestinationType::Link, PacketType::Proof, context::LinkProof, forged_payload);
  // Byte 5 lies inside the link id, so this proof names a link that a does not have.
  Bytes other_link = genuine;
  other_link[5] ^= 0x01;

  for (const Bytes& bad : {damaged_mtu, damaged_signature, short_proof, forged, other_link}) {
    EXPECT_TRUE(deliver(a, bad).empty());
    // A bad proof must not end the attempt; otherwise the genuine one arriving later would find
    // nothing to complete.
    EXPECT_EQ(T::link(net.engine(a), link)->state, LinkState::Pending);
  }
  const auto actions = deliver(a, genuine);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(context_of(std::get<action::Send>(actions[0]).frame), context::LinkRtt);
  EXPECT_TRUE(std::holds_alternative<link_event::Established>(std::get<action::LinkEvent>(actions[1]).event));
  // The link is no longer pending, so a second copy brings neither another round-trip packet nor
  // another event.
  EXPECT_TRUE(deliver(a, genuine).empty());
}

TEST_F(LinkEngine, UnfinishedHandshakesExpireAtFortyFiveSecondsOnBothSides) {
  // Only the proof is lost, which leaves b in its handshake and a pending: one test covers the
  // deadline of both states.
  net.set_faults([](std::size_t, const Frame& frame) { return is_link_proof(frame) ? Fate::Drop : Fate::Deliver; });
  net.feed(a, event::OpenLink{b_destination});
  net.run();
  const LinkId link = link_id_from_request(sent(a).at(0));
  ASSERT_EQ(T::link(net.engine(b), link)->state, LinkState::Handshake);

  // One nanosecond short of the limit nothing happens; at exactly 45 seconds the link goes.
  for (std::size_t node : {a, b}) EXPECT_TRUE(tick(node, 44'999'999'999ns).empty());
  for (std::size_t node : {a, b}) {
    const auto actions = tick(node, 45s);
    // The single action is the local report. Unlike CloseLink, a timeout sends the peer nothing.
    ASSERT_EQ(actions.size(), 1u);
    const auto& closed = std::get<link_event::Closed>(std::get<action::LinkEvent>(actions[0]).event);
    EXPECT_EQ(closed.reason, link_event::CloseReason::TimedOut);
    EXPECT_EQ(closed.link, link);
    EXPECT_EQ(T::link_count(net.engine(node)), 0u);
  }
}

TEST_F(LinkEngine, KeepalivesGoOutAfter360SecondsWithoutSendingAndKeepTheLinkUp) {
  const LinkId link = open_link();
  for (std::size_t node : {a, b}) EXPECT_TRUE(tick(node, 359'999'999'999ns).empty());
  // The initiator's keep-alive carries 0xFF and the responder's 0xFE, so the two ends can be told
  // apart.
  for (auto [node, byte] : {std::pair{a, 0xFF}, std::pair{b, 0xFE}}) {
    const auto actions = tick(node, 360s);
    ASSERT_EQ(actions.size(), 1u);
    const Frame& keepalive = std::get<action::Send>(actions[0]).frame;
    EXPECT_EQ(context_of(keepalive), context::Keepalive);
    EXPECT_EQ(keepalive.slice(kH1HeaderLen).to_bytes(), Bytes{static_cast<std::uint8_t>(byte)});
    // Sending the keep-alive restarted the interval, so a tick one second later finds nothing due.
    EXPECT_TRUE(tick(node, 361s).empty());
  }
  net.run();
  EXPECT_TRUE(net.actions_of<action::LinkEvent>(a).empty());
  EXPECT_TRUE(net.actions_of<action::LinkEvent>(b).empty());

  // Keep-alives both ways carry the link through many stale limits. The wire's clock still stands at the start,
  // so its first step lands on the tick that has just sent one.
  net.clear_logs();
  // Ten steps cover 3600 seconds, two and a half times the 1440 after which a silent link is
  // removed.
  for (int i = 0; i < 10; ++i) net.advance(360s);
  EXPECT_TRUE(events<link_event::Closed>(a).empty());
  EXPECT_TRUE(events<link_event::Closed>(b).empty());
  EXPECT_EQ(sent(a).size(), 9u);
  ASSERT_NE(T::link(net.engine(b), link), nullptr);
}

TEST_F(LinkEngine, ASilentLinkIsRemovedAfterFourKeepaliveIntervalsWithoutAKeepaliveThatTick) {
  const LinkId link = open_link();
  // Both sides identify, so that each has something stored that must go with the link.
  net.feed(a, event::IdentifyOnLink{link});
  net.feed(b, event::IdentifyOnLink{link});
  net.run();
  drop_everything();
  for (std::size_t node : {a, b}) {
    ASSERT_NE(T::link_identity(net.engine(node), link), nullptr);
    // At each of these times the single action is a keep-alive. They are lost on the wire, and
    // sending alone does not keep a link alive.
    for (auto when : {360s, 720s, 1080s}) EXPECT_EQ(tick(node, when).size(), 1u);
    EXPECT_TRUE(tick(node, 1'439'999'999'999ns).empty());
    const auto actions = tick(node, 1440s);
    // A keep-alive is due at this moment too, 360 seconds after the one at 1080, but a link about
    // to be removed must not send it.
    ASSERT_EQ(actions.size(), 1u);
    const auto& closed = std::get<link_event::Closed>(std::get<action::LinkEvent>(actions[0]).event);
    EXPECT_EQ(closed.reason, link_event::CloseReason::TimedOut);
    EXPECT_EQ(closed.link, link);
    // What the peer identified as goes with the link.
    EXPECT_EQ(T::link_identity(net.engine(node), link), nullptr);
  }
}

TEST_F(LinkEngine, AnUnreadablePacketStillCountsAsActivity) {
  const LinkId link = open_link();
  drop_everything();
  // Addressed to the link but not sealed with its key, so b cannot decrypt it.
  const Bytes garbage =
      build_packet(link.bytes(), DestinationType::Link, PacketType::Data, context::None, Bytes(64, 0x5C));
  // Moves b's clock first, so that the packet counts as heard at 1000 seconds.
  tick(b, 1000s);
  EXPECT_TRUE(deliver(b, garbage).empty());
  EXPECT_TRUE(closes(tick(a, 1440s)));  // a heard nothing at all
  EXPECT_FALSE(closes(tick(b, 1440s)));
  EXPECT_FALSE(closes(tick(b, 2'439'999'999'999ns)));
  // 1000 + 1440 = 2440: the limit runs from the unreadable packet and no longer from the
  // handshake.
  EXPECT_TRUE(closes(tick(b, 2440s)));
}

// A hub that relays over one interface sends our own link packets back to us, one hop further on. Both
// directions share the link key, so without a memory of what we sent they would pass for the peer's.
TEST_F(LinkEngine, OurOwnLinkPacketsComingBackAreNotTakenForThePeers) {
  // The round-trip-time packet that ends the handshake is the first of them.
  net.feed(a, event::OpenLink{b_destination});
  net.run();
  const LinkId link = events<link_event::Established>(a).at(0).link;
  // The last frame a sent while opening the link. It is taken before the logs are cleared.
  const Frame rtt = sent(a).back();
  ASSERT_EQ(context_of(rtt), context::LinkRtt);
  net.clear_logs();
  // Byte 1 is the hop count, which a relay raises by one. The echo differs from what was sent in
  // that byte alone, so it has to be recognised without it.
  auto echoed = [](const Frame& frame) {
    Bytes bytes = frame.to_bytes();
    bytes[1] += 1;
    return bytes;
  };
  struct Sent {
    GatewayEvent send;
    std::size_t peer_actions;  // what the peer makes of the packet
  };
  std::vector<Sent> sends;
  sends.push_back({event::LinkSend{0x42, link, text("link data")}, 1});
  sends.push_back({event::SendData{7, link.bytes(), text("sent as data")}, 1});
  sends.push_back({event::PipeSend{link, text("piped")}, 1});
  sends.push_back({event::IdentifyOnLink{link}, 1});
  sends.push_back({event::SendRequest{link, bytes("/status"), text("asked")}, 1});
  sends.push_back({event::ChannelSend{3, link, text("streamed")}, 2});        // the data and its proof
  sends.push_back({event::SendResource{link, text("offered"), Frame()}, 2});  // started, and asked for parts
  std::vector<std::pair<Frame, std::size_t>> ours;
  for (Sent& sent : sends) {
    // Goes to the engine directly and not through net, so nothing reaches the wire. Each frame can
    // then be given to a as an echo before b sees it.
    for (const Action& action : net.engine(a).handle(std::move(sent.send))) {
      if (const auto* out = std::get_if<action::Send>(&action)) ours.emplace_back(out->frame, sent.peer_actions);
    }
  }
  // One frame for each command, so each line of the table above is really tested.
  ASSERT_EQ(ours.size(), sends.size());
  tick(a, 59s);
  // Read after the tick, so that an echo wrongly counted would move it to 59 seconds.
  const Instant heard_before = T::link(net.engine(a), link)->last_inbound;
  EXPECT_TRUE(deliver(a, echoed(rtt)).empty());
  for (const auto& [frame, peer_actions] : ours) {
    EXPECT_TRUE(deliver(a, echoed(frame)).empty()) << "context " << int(context_of(frame));
    // That b accepts the same frame shows it is valid: a stayed silent because it knew the frame,
    // not because it could not read it.
    EXPECT_EQ(deliver(b, frame.to_bytes()).size(), peer_actions)
        << "the peer takes it: context " << int(context_of(frame));
  }
  EXPECT_EQ(T::link(net.engine(a), link)->last_inbound, heard_before) << "an echo is no sign of the peer";

  // Keep-alives carry nothing to mistake and may honestly repeat: an echoed one still counts.
  tick(a, 59'500ms);
  // Built from a's own link, so these are the bytes a itself would have sent as a keep-alive.
  EXPECT_TRUE(deliver(a, keepalive_packet(*T::link(net.engine(a), link))).empty());
  EXPECT_EQ(T::link(net.engine(a), link)->last_inbound, at(start, 59'500ms));

  // A minute on, the packet is forgotten and would be read like any other.
  tick(a, 60s);
  // ours[0] is the LinkSend with context 0x42, sent at the start and so exactly 60 seconds old. It
  // is reported as data, as if it came from the peer.
  const auto late = deliver(a, echoed(ours[0].first));
  ASSERT_EQ(events<link_event::Data>(a).size(), 1u);
  EXPECT_EQ(late.size(), 1u);
}

TEST_F(LinkEngine, KeepalivesComeBeforeClosesInOneTick) {
  open_link();
  drop_everything();
  // Links opened at 315 seconds expire 45 seconds later, at 360, which is just when the first
  // link's keep-alive falls due.
  tick(a, 315s);
  net.feed(a, event::OpenLink{b_destination});
  net.feed(a, event::OpenLink{b_destination});
  const auto actions = tick(a, 360s);
  // Opening twice to the same destination made two separate links, and each reports its own end
  // after the keep-alive.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(context_of(std::get<action::Send>(actions[0]).frame), context::Keepalive);
  for (std::size_t i : {1u, 2u}) {
    const auto& closed = std::get<link_event::Closed>(std::get<action::LinkEvent>(actions[i]).event);
    EXPECT_EQ(closed.reason, link_event::CloseReason::TimedOut);
  }
}

TEST_F(LinkEngine, BothSidesMustMixTheSameMaterial) {
  const LinkId link = open_link();
  // Mixing is a local step that sends nothing, so the two sides have to agree on the material and
  // the moment by other means.
  EXPECT_TRUE(net.feed(a, event::MixLinkKey{link, text("shared extra")}).empty());
  net.feed(a, event::LinkSend{0, link, text("one side mixed")});
  net.run();
  // a already seals with the mixed key and b does not have it yet, so the packet cannot be read.
  // It is lost, but the link stays up.
  EXPECT_TRUE(events<link_event::Data>(b).empty());

  net.feed(b, event::MixLinkKey{link, text("shared extra")});
  net.feed(a, event::LinkSend{0, link, text("both mixed")});
  net.run();
  const auto data = events<link_event::Data>(b);
  // Only the later packet arrives; the earlier one is not kept until b has the key.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, bytes("both mixed"));
}

TEST_F(LinkEngine, ProofsTravelBackOnTheLinksOwnInterface) {
  // A second cable to b; the request arrives on it, so b's proof and every later packet leave on it.
  const std::size_t c = net.add_node();
  // c's interface 1 leads to b's interface 2, while a stays on b's interface 1.
  net.connect(c, 1, b, 2);
  // c joined after the announcements in SetUp and needs one of its own to learn of the
  // destination.
  net.feed(b, event::AnnounceDestination{b_destination, Frame()});
  net.run();
  net.clear_logs();
  net.feed(c, event::OpenLink{b_destination});
  net.run();
  const auto from_b = net.actions_of<action::Send>(b);
  ASSERT_EQ(from_b.size(), 1u);
  // b has two interfaces by now, and the proof left on just the one that brought the request.
  EXPECT_EQ(from_b[0].interface, 2u);
  ASSERT_EQ(events<link_event::Established>(c).size(), 1u);
  ASSERT_EQ(events<link_event::Established>(b).size(), 1u);
}

TEST(LinkTimer, AKeepaliveWithNoInterfaceToLeaveOnStillCountsAsSent) {
  EngineFixture fixture;
  const LinkId id = LinkId::from_view(Bytes(16, 0x01)).value();
  Link link(id, false, fixture.engine.now(), 8192,
            crypto::Ed25519SigningKey::from_seed(fixture.own.signing_key().seed()));
  // Set by hand because no handshake is run; an unfinished link would be removed after 45 seconds
  // and never reach its keep-alive.
  link.state = LinkState::Active;
  T::add_link(fixture.engine, std::move(link));
  const Instant due = fixture.engine.now().plus_secs(360);
  EXPECT_TRUE(fixture.tick(due).empty());
  // The time moves on although no packet left. Otherwise the keep-alive would stay overdue and be
  // tried again at each tick.
  EXPECT_EQ(T::link(fixture.engine, id)->last_outbound, due);
  // 359 seconds after the first one, so the next is not yet due and the time stays as it was.
  EXPECT_TRUE(fixture.tick(due.plus_secs(359)).empty());
  EXPECT_EQ(T::link(fixture.engine, id)->last_outbound, due);
}

// Link requests made by hand to one engine, each over a connection of its interface or over the interface alone,
// with the initiator's side of each kept, so that a test can open and complete many links from many peers cheaply.
class HandRequests {
 public:
  // The engine under test owns the destination itself, so requests need no announcement. The
  // fixture is kept by reference and must outlive this object.
  explicit HandRequests(EngineFixture& fixture)
      : fixture_(fixture), destination_(fixture.engine.register_destination(DestinationName("copy", {"receive"}))) {}

  // A fresh request; its link id, whether or not the engine answered it.
  LinkId request(std::optional<ConnectionId> connection, InterfaceId interface = kWire) {
    // The initiator's half is made with the engine's own public identity, because that is whose
    // signature the proof will carry.
    auto opening = initiate_link(fixture_.engine.now(), destination_, fixture_.own.public_identity(), 8192, random_);
    // Copied out before the link is moved into the map below.
    const LinkId id = opening.link.link_id;
    auto actions =
        fixture_.engine.handle(event::InboundFrame{interface, Frame(std::move(opening.request)), connection});
    // One action is the proof. When the engine refuses, nothing is stored, and that is what
    // answered() reports.
    if (actions.size() == 1) {
      initiators_.insert_or_assign(
          id, Initiator{std::move(opening.link), as<action::Send>(actions[0]).frame, interface, connection});
    }
    return id;
  }
  std::vector<LinkId> requests(std::size_t count, std::optional<ConnectionId> connection) {
    std::vector<LinkId> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(request(connection));
    return ids;
  }
  // Tells whether the engine once sent a proof, which stays true after the link has gone; held()
  // asks whether it still has the link.
  bool answered(const LinkId& id) const { return initiators_.contains(id); }

  // The initiator takes the engine's proof and sends its round-trip packet; true when the engine then reports
  // the link established.
  bool complete(const LinkId& id) {
    // Throws if the request was not answered, so ask answered() first where that is in doubt.
    Initiator& initiator = initiators_.at(id);
    const auto header = decode_header(initiator.proof);
    auto rtt = handle_link_proof(initiator.link, fixture_.engine.now(),
                                 initiator.proof.view().subspan(header->header_len), random_);
    if (!rtt) return false;
    // The packet goes back over the interface and connection of the request, as it would from a
    // real peer.
    const auto actions =
        fixture_.engine.handle(event::InboundFrame{initiator.interface, Frame(std::move(*rtt)), initiator.connection});
    // A link the engine has dropped meanwhile gives no action here, and so false.
    return actions.size() == 1 &&
           std::holds_alternative<link_event::Established>(as<action::LinkEvent>(actions[0]).event);
  }
  // Link data from the initiator: what the engine makes of it.
  std::vector<Action> send(const LinkId& id, std::string_view data) {
    Initiator& initiator = initiators_.at(id);
    auto packet = link_send(initiator.link, bytes(data), 0, random_);
    // Returns nothing when the engine no longer has the link.
    return fixture_.engine.handle(
        event::InboundFrame{initiator.interface, Frame(std::move(*packet)), initiator.connection});
  }

  bool held(const LinkId& id) const { return T::link(fixture_.engine, id) != nullptr; }
  std::size_t held_count(const std::vector<LinkId>& ids) const {
    return static_cast<std::size_t>(
        std::count_if(ids.begin(), ids.end(), [this](const LinkId& id) { return held(id); }));
  }

 private:
  // What a peer needs to go on after its request: its half of the link, the engine's proof and the
  // route it used.
  struct Initiator {
    Link link;
    Frame proof;
    InterfaceId interface;
    std::optional<ConnectionId> connection;
  };
  EngineFixture& fixture_;
  DestinationHash destination_;
  // A fixed seed gives the same keys in each run, and drawing from one generator gives each
  // request its own id.
  SeededRandom random_{77};
  std::map<LinkId, Initiator> initiators_;
};

// Completed links put straight into the table, each under its own id, until it holds `count`.
void fill_with_active_links(Gateway& engine, std::size_t count) {
  const Identity key_source = identity_from_seed(5);
  // Counts from the links already there, so it tops the table up to `count` and does not add that
  // many.
  for (std::size_t i = T::link_count(engine); i < count; ++i) {
    Bytes id(16, 0xF0);
    // Writes i into the first eight bytes, low byte first: 300 becomes 0x2C 0x01 and then zeros.
    // No two links get the same id.
    for (std::size_t k = 0; k < 8; ++k) id[k] = static_cast<std::uint8_t>(i >> (8 * k));
    Link link(LinkId::from_view(id).value(), true, engine.now(), 8192,
              crypto::Ed25519SigningKey::from_seed(key_source.signing_key().seed()));
    // Completed links neither give way to new requests nor expire with the unfinished ones, so
    // they hold their places.
    link.state = LinkState::Active;
    T::add_link(engine, std::move(link));
  }
}

// The table is full: a request takes the place of the oldest handshake that a peer began and never completed;
// completed links are never replaced.
TEST(LinkLimit, AFullTableMakesRoomByDroppingTheOldestUnfinishedHandshake) {
  EngineFixture fixture;
  HandRequests peers(fixture);
  // Leaves four places, for one link that is completed and three that are not.
  fill_with_active_links(fixture.engine, kMaxLinks - 4);
  const LinkId completed = peers.request(std::nullopt);
  ASSERT_TRUE(peers.complete(completed));
  const std::vector<LinkId> unfinished = peers.requests(3, 1);
  ASSERT_EQ(T::link_count(fixture.engine), kMaxLinks);

  std::vector<LinkId> later;
  for (std::size_t i = 0; i < unfinished.size(); ++i) {
    later.push_back(peers.request(2));
    // The one action is the proof for the newcomer, so the handshake that made way for it was
    // dropped without a report.
    EXPECT_TRUE(peers.answered(later.back()));
    EXPECT_EQ(T::link_count(fixture.engine), kMaxLinks);
    // After round i the unfinished links 0 to i are gone and the later ones remain. The clock does
    // not move in this test, so the oldest is judged by order of arrival.
    for (std::size_t k = 0; k < unfinished.size(); ++k) EXPECT_EQ(peers.held(unfinished[k]), k > i) << i << " " << k;
  }
  // The newest of the unfinished ones is now the oldest; completing it keeps it from being replaced.
  ASSERT_TRUE(peers.complete(later[0]));
  peers.request(2);
  EXPECT_TRUE(peers.held(later[0]));
  // later[0] would have been next, but it is complete now, so the one after it goes.
  EXPECT_FALSE(peers.held(later[1]));
  EXPECT_TRUE(peers.held(completed));
  EXPECT_EQ(peers.send(completed, "still here").size(), 1u);
  // A dropped handshake cannot be completed afterwards.
  EXPECT_FALSE(peers.complete(unfinished[0]));
}

TEST(LinkLimit, RequestsAreRefusedOnceSixteenThousandThreeHundredAndEightyFourCompletedLinksExist) {
  EngineFixture fixture;
  HandRequests peers(fixture);
  // Leaves one place, which a real request fills. The table is then full and still holds one
  // handshake that could be replaced.
  fill_with_active_links(fixture.engine, kMaxLinks - 1);
  const LinkId last = peers.request(1);
  ASSERT_TRUE(peers.answered(last));
  EXPECT_EQ(T::link_count(fixture.engine), kMaxLinks);
  // With this the last replaceable entry is gone, and from here on a request has nothing to push
  // out.
  ASSERT_TRUE(peers.complete(last));
  // The refusal must not depend on whether the interface names a connection.
  for (const std::optional<ConnectionId> connection : {std::optional<ConnectionId>{}, std::optional<ConnectionId>{2}}) {
    EXPECT_FALSE(peers.answered(peers.request(connection)));
    EXPECT_EQ(T::link_count(fixture.engine), kMaxLinks);
  }
  EXPECT_TRUE(peers.held(last));
}

// One connection holds at most its share, pending and completed links together; other connections, and an
// interface that does not say which connection a frame came over, are not held back by it.
TEST(LinkLimit, OneConnectionHoldsAtMostSixtyFourLinks) {
  EngineFixture fixture;
  HandRequests peers(fixture);
  const std::vector<LinkId> first = peers.requests(kMaxLinksPerConnection, 1);
  // Completes the links at even positions and leaves those at odd ones pending, so the share is
  // made up of both kinds.
  for (std::size_t i = 0; i < first.size(); i += 2) ASSERT_TRUE(peers.complete(first[i]));
  EXPECT_EQ(peers.held_count(first), kMaxLinksPerConnection);

  struct Case {
    InterfaceId interface;
    std::optional<ConnectionId> connection;
    bool answered;
  };
  // The same connection number on another interface is another connection.
  for (const Case& c : {Case{kWire, 1, false}, Case{kWire, 2, true}, Case{kWire, std::nullopt, true},
                        Case{kWire + 1, 1, true}, Case{kWire, 1, false}}) {
    // The first case comes again at the end: links accepted elsewhere in between must not free a
    // place on connection 1.
    EXPECT_EQ(peers.answered(peers.request(c.connection, c.interface)), c.answered)
        << c.interface << " " << (c.connection ? std::to_string(*c.connection) : "none");
  }
  // A link that goes frees its place.
  const LinkId gone = first[1];
  fixture.tick(fixture.engine.now().plus_secs(45));
  EXPECT_FALSE(peers.held(gone));
  EXPECT_TRUE(peers.answered(peers.request(1)));
}

TEST(LinkLimit, TheEndOfAConnectionRemovesEveryLinkItCarriedAndNoOtherLink) {
  EngineFixture fixture;
  HandRequests peers(fixture);
  const std::vector<LinkId> ending = peers.requests(4, 7);
  // The same interface with another connection number, to show that the number decides and not the
  // interface alone.
  const std::vector<LinkId> staying = peers.requests(2, 8);
  const LinkId untold = peers.request(std::nullopt);
  // One of the four is completed and three are not, so the end of the connection has to remove
  // links in both states.
  ASSERT_TRUE(peers.complete(ending[0]));
  ASSERT_TRUE(peers.complete(staying[0]));
  ASSERT_TRUE(peers.complete(untold));
  EXPECT_TRUE(fixture.engine.carries_active_link(kWire, 7));
  EXPECT_FALSE(fixture.engine.carries_active_link(kWire + 1, 7));

  const auto actions = fixture.engine.handle(event::ConnectionEnded{kWire, 7});
  std::set<LinkId> closed;
  for (const Action& action : actions) {
    // as and get accept nothing but close events here, so the engine sends no close packets over a
    // connection that has ended.
    const auto& event = std::get<link_event::Closed>(as<action::LinkEvent>(action).event);
    EXPECT_EQ(event.reason, link_event::CloseReason::TimedOut);
    closed.insert(event.link);
  }
  // Compared as sets, because the order of the reports is not promised.
  EXPECT_EQ(closed, std::set<LinkId>(ending.begin(), ending.end()));
  EXPECT_EQ(peers.held_count(ending), 0u);
  // staying[1] was never completed, so this covers a pending link on the other connection as well.
  EXPECT_EQ(peers.held_count(staying), staying.size());
  EXPECT_TRUE(peers.held(untold));
  EXPECT_FALSE(fixture.engine.carries_active_link(kWire, 7));
  EXPECT_TRUE(fixture.engine.carries_active_link(kWire, 8));
  // Packets for its links find nothing now, and the connection ending again changes nothing.
  EXPECT_TRUE(peers.send(ending[0], "late").empty());
  EXPECT_TRUE(fixture.engine.handle(event::ConnectionEnded{kWire, 7}).empty());
  EXPECT_EQ(peers.send(staying[0], "on").size(), 1u);
  // A connection that carried nothing (or on which the number is used again) starts from nothing.
  EXPECT_TRUE(fixture.engine.handle(event::ConnectionEnded{kWire, 9}).empty());
  // The whole share is free again, so the removed links were also taken off the count kept for
  // connection 7.
  EXPECT_EQ(peers.held_count(peers.requests(kMaxLinksPerConnection, 7)), kMaxLinksPerConnection);
}

TEST(LinkLimit, OnlyACompletedHandshakeMakesAConnectionCarryAnActiveLink) {
  EngineFixture fixture;
  HandRequests peers(fixture);
  const LinkId link = peers.request(3);
  // A request that was answered is not enough, or a peer could have its connection counted as in
  // use without finishing a handshake.
  EXPECT_FALSE(fixture.engine.carries_active_link(kWire, 3));
  ASSERT_TRUE(peers.complete(link));
  EXPECT_TRUE(fixture.engine.carries_active_link(kWire, 3));
  // Four keep-alive intervals in one jump with nothing heard, so the link is removed as silent,
  // and what the connection carries must follow.
  fixture.tick(fixture.engine.now().plus_secs(4 * 360));
  EXPECT_FALSE(peers.held(link));
  EXPECT_FALSE(fixture.engine.carries_active_link(kWire, 3));
}

}  // namespace
}  // namespace nimbor::test
