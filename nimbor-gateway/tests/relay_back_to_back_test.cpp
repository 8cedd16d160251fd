// Endpoints with transport engines between them, wired back to back: announces spread hop by hop, data and link
// traffic go out along the learned paths, proofs come back along the recorded routes, and nothing circulates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nimbor/gateway/gateway_testing.hpp"
#include "support/back_to_back.hpp"
#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using namespace std::chrono_literals;
using test::BackToBack;
using test::Fate;
using T = GatewayTesting;

bool is(const Frame& frame, PacketType type) {
  return (frame[0] & 0x03) == static_cast<std::uint8_t>(type);
}

// A, then `relays` transport engines in a line, then B. Each relay has interface 1 toward A and 2 toward B.
struct Line {
  explicit Line(std::size_t relays) {
    a = net.add_node();
    for (std::size_t i = 0; i < relays; ++i) relay.push_back(net.add_node(true));
    b = net.add_node();
    std::size_t left = a;
    InterfaceId left_interface = 1;
    for (std::size_t r : relay) {
      net.connect(left, left_interface, r, 1);
      left = r;
      left_interface = 2;
    }
    net.connect(left, left_interface, b, 1);
    net.address_next_hop(a);
    net.address_next_hop(b);
    service = net.engine(b).register_destination(DestinationName("copy", {"receive"}));
    client = net.engine(a).register_destination(DestinationName("pipe", {"stream"}));
    T::prove_all(net.engine(b), service);
  }

  void announce_both() {
    net.feed(b, event::AnnounceDestination{service, Frame()});
    net.feed(a, event::AnnounceDestination{client, Frame()});
    net.run();
  }
  std::size_t sends_of(std::size_t node, PacketType type) const {
    std::size_t n = 0;
    for (const auto& send : net.actions_of<action::Send>(node)) n += is(send.frame, type);
    return n;
  }
  IdentityHash hash_of(std::size_t node) const { return private_identity_hash(net.identity_of(node)); }

  // Opens a link from A to B across the relays and clears the logs.
  LinkId open_link() {
    net.feed(a, event::OpenLink{service});
    net.run();
    const auto established = net.link_events<link_event::Established>(a);
    EXPECT_FALSE(established.empty());
    const LinkId link = established.at(0).link;
    net.clear_logs();
    return link;
  }

  BackToBack net;
  std::size_t a = 0, b = 0;
  std::vector<std::size_t> relay;
  DestinationHash service, client;
};

struct LineCase {
  std::string name;
  std::size_t relays;
  bool repeat_everything;
};

class RelayLine : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    if (GetParam().repeat_everything) line.net.set_faults([](std::size_t, const Frame&) { return Fate::Duplicate; });
  }
  Line line{GetParam().relays};
};

TEST_P(RelayLine, EachAnnounceCrossesEveryRelayOnce) {
  line.announce_both();
  const auto heard = line.net.actions_of<action::PathLearned>(line.a);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard[0].destination, line.service);
  EXPECT_EQ(heard[0].hops, GetParam().relays);
  EXPECT_EQ(Hash16(heard[0].next_hop), line.hash_of(line.relay.front()).bytes());
  // Each relay passes each of the two announces on once, away from where it came.
  for (std::size_t r : line.relay) EXPECT_EQ(line.sends_of(r, PacketType::Announce), 2u) << "relay " << r;
  // Neither endpoint hears its own announce back.
  for (const auto& learned : line.net.actions_of<action::PathLearned>(line.b))
    EXPECT_EQ(learned.destination, line.client);
}

TEST_P(RelayLine, DataGoesOutOnceAndItsProofComesBackOnce) {
  line.announce_both();
  line.net.clear_logs();
  line.net.feed(line.a, event::SendData{3, line.service.bytes(), Frame(Bytes{1, 2, 3})});
  line.net.run();
  // A wire that repeats every frame repeats the last hop too; the relays pass on one copy each.
  const auto data = line.net.actions_of<action::DataReceived>(line.b);
  ASSERT_EQ(data.size(), GetParam().repeat_everything ? 2u : 1u);
  EXPECT_EQ(data[0].plaintext, (Bytes{1, 2, 3}));
  EXPECT_EQ(data[0].context, 3);
  const auto proofs = line.net.actions_of<action::ProofReceived>(line.a);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].destination, line.service);
  EXPECT_EQ(T::receipt_count(line.net.engine(line.a)), 0u);
  for (std::size_t i = 0; i < line.relay.size(); ++i) {
    const auto sends = line.net.actions_of<action::Send>(line.relay[i]);
    ASSERT_EQ(sends.size(), 2u) << "relay " << i << ": one forward, one proof back";
    // Addressed to the next relay on the way; the last one hands it to B as a plain neighbour packet.
    const bool last = i + 1 == line.relay.size();
    EXPECT_EQ((sends[0].frame[0] & 0x40) != 0, !last);
    EXPECT_EQ(sends[0].frame[1], i + 1);
    EXPECT_EQ(T::relay_tables(line.net.engine(line.relay[i])).reverse_route_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayLine,
                         ::testing::Values(LineCase{"one_relay", 1, false}, LineCase{"three_relays", 3, false},
                                           LineCase{"three_relays_every_frame_twice", 3, true}),
                         [](const auto& tc) { return tc.param.name; });

// Link traffic follows the link routes without de-duplication, as on a direct link.
TEST(RelayLinks, ALinkCarriesTrafficBothWaysAndCloses) {
  for (std::size_t relays : {1, 3}) {
    Line line(relays);
    line.announce_both();
    const LinkId link = line.open_link();
    for (std::size_t r : line.relay) EXPECT_TRUE(T::relay_tables(line.net.engine(r)).has_link_route(link));
    for (auto [from, to] : {std::pair{line.a, line.b}, std::pair{line.b, line.a}}) {
      line.net.clear_logs();
      line.net.feed(from, event::LinkSend{0x42, link, Frame(Bytes{7, 7})});
      line.net.feed(from, event::IdentifyOnLink{link});
      line.net.run();
      const auto data = line.net.link_events<link_event::Data>(to);
      ASSERT_EQ(data.size(), 1u);
      EXPECT_EQ(data[0].payload, (Bytes{7, 7}));
      EXPECT_EQ(line.net.link_events<link_event::Identified>(to).size(), 1u);
    }
    line.net.clear_logs();
    line.net.feed(line.b, event::CloseLink{link});
    line.net.run();
    const auto closed = line.net.link_events<link_event::Closed>(line.a);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].reason, link_event::CloseReason::Peer);
  }
}

TEST(RelayRoutes, KeepalivesKeepALinkRouteAliveAndSilenceLetsItGo) {
  Line line(1);
  line.announce_both();
  const LinkId link = line.open_link();
  const std::size_t relay = line.relay[0];
  // Well past the route's 900 s: the keep-alives every 360 s count as use.
  for (int i = 0; i < 4; ++i) line.net.advance(300s);
  ASSERT_TRUE(T::relay_tables(line.net.engine(relay)).has_link_route(link));
  line.net.feed(line.a, event::LinkSend{0, link, Frame(Bytes{1})});
  line.net.run();
  ASSERT_EQ(line.net.link_events<link_event::Data>(line.b).size(), 1u);

  // The relay alone is 900 s further on: the route has gone, and the link's packets with it.
  line.net.clear_logs();
  line.net.feed(relay, event::Tick{line.net.now().plus_secs(900)});
  EXPECT_FALSE(T::relay_tables(line.net.engine(relay)).has_link_route(link));
  line.net.feed(line.a, event::LinkSend{0, link, Frame(Bytes{2})});
  line.net.run();
  EXPECT_TRUE(line.net.link_events<link_event::Data>(line.b).empty());
}

TEST(RelayRoutes, AProofLaterThanThirtySecondsFindsNoRouteBack) {
  Line line(1);
  line.announce_both();
  const std::size_t relay = line.relay[0];
  // Hold B's proof back instead of delivering it.
  std::optional<Frame> held;
  line.net.set_faults([&](std::size_t, const Frame& frame) {
    if (!is(frame, PacketType::Proof)) return Fate::Deliver;
    held = frame;
    return Fate::Drop;
  });
  line.net.feed(line.a, event::SendData{0, line.service.bytes(), Frame(Bytes{5})});
  line.net.run();
  ASSERT_TRUE(held);
  const Instant sent = line.net.now();
  line.net.feed(relay, event::Tick{sent.plus_secs(29)});
  EXPECT_EQ(T::relay_tables(line.net.engine(relay)).reverse_route_count(), 1u);
  line.net.feed(relay, event::Tick{sent.plus_secs(30)});
  EXPECT_EQ(T::relay_tables(line.net.engine(relay)).reverse_route_count(), 0u);
  line.net.set_faults(nullptr);
  // Taken as a proof for the relay itself, which sent nothing: dropped there.
  EXPECT_TRUE(line.net.feed(relay, event::InboundFrame{2, *held}).empty());
}

// Three relays in a ring; interface 1 of each leads to the next one, interface 2 to the one before.
struct Ring {
  Ring() {
    for (auto& r : relay) r = net.add_node(true);
    for (std::size_t i = 0; i < 3; ++i) net.connect(relay[i], 1, relay[(i + 1) % 3], 2);
  }
  std::size_t sends_of(std::size_t node, PacketType type) const {
    std::size_t n = 0;
    for (const auto& send : net.actions_of<action::Send>(node)) n += is(send.frame, type);
    return n;
  }
  BackToBack net;
  std::array<std::size_t, 3> relay{};
};

TEST(RelayLoop, AnAnnounceGoesRoundTheRingOnceAndTheWireFallsQuiet) {
  Ring ring;
  const std::size_t b = ring.net.add_node();
  ring.net.connect(b, 1, ring.relay[1], 3);
  const DestinationHash service = ring.net.engine(b).register_destination(DestinationName("copy", {"receive"}));
  ring.net.feed(b, event::AnnounceDestination{service, Frame()});
  EXPECT_LT(ring.net.run(), 20u);
  // Each relay passes it on once, to every interface but the one it first came in on.
  EXPECT_EQ(ring.sends_of(ring.relay[1], PacketType::Announce), 2u);
  EXPECT_EQ(ring.sends_of(ring.relay[0], PacketType::Announce), 1u);
  EXPECT_EQ(ring.sends_of(ring.relay[2], PacketType::Announce), 1u);
  for (std::size_t r : ring.relay) EXPECT_NE(T::path(ring.net.engine(r), service), nullptr);
}

// Each relay is told that the way to X is through the next one: a packet for X would go round for ever but for
// the de-duplication, which stops it where it started.
TEST(RelayLoop, APacketGoesRoundTheRingOnceAndStops) {
  Ring ring;
  const Identity x = test::identity_from_seed(500);
  const DestinationName name("pipe", {"stream"});
  const DestinationHash destination = destination_hash(name_hash(name), private_identity_hash(x));
  for (std::size_t i = 0; i < 3; ++i) {
    const IdentityHash next = private_identity_hash(ring.net.identity_of(ring.relay[(i + 1) % 3]));
    // Straight into the engine, so that its rebroadcast does not reach the wire and redraw the paths.
    ring.net.engine(ring.relay[i])
        .handle(event::InboundFrame{
            1, Frame(test::announce_frame(x, name, test::AnnounceFields{}.via(next.bytes()).with_hops(1)))});
  }
  const IdentityHash first = private_identity_hash(ring.net.identity_of(ring.relay[0]));
  const Bytes packet = test::h2_frame(test::flags(false, true, false, true, 0, 0), 0, first.view(), destination.bytes(),
                                      0, Bytes(40, 0x33));
  ring.net.feed(ring.relay[0], event::InboundFrame{7, Frame(packet)});
  EXPECT_EQ(ring.net.run(), 3u);
  for (std::size_t r : ring.relay) EXPECT_EQ(ring.sends_of(r, PacketType::Data), 1u) << "relay " << r;
}

}  // namespace
}  // namespace nimbor::gateway
