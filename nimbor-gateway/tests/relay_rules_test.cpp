// One transport engine fed frames by hand: which frames it forwards, relays back, rebroadcasts or keeps, and what
// each leaves in its tables.
#include <gtest/gtest.h>

#include <string>

#include "nimbor/gateway/gateway_testing.hpp"
#include "support/engine_fixture.hpp"
#include "support/frame_factory.hpp"

namespace nimbor::gateway {
namespace {

using test::as;
using test::EngineFixture;
using T = GatewayTesting;

// The packet type as it stands in the low two bits of the flags byte.
constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kAnnounce = 1;
constexpr std::uint8_t kLinkRequest = 2;
constexpr std::uint8_t kProof = 3;

// A remote destination behind interface 2, announced either by itself (hops 0) or through a relay (hops 2).
struct Far {
  Identity identity = test::identity_from_seed(77);
  DestinationName name{"pipe", {"stream"}};
  // Computed from identity and name, so both have to be declared above it.
  DestinationHash destination = destination_hash(name_hash(name), private_identity_hash(identity));
  std::array<std::uint8_t, 16> relay{0x52, 0x45};
};

// One engine with interfaces 1 to 3 and a destination of its own. With transport false the same
// engine is built without forwarding.
struct Relay {
  explicit Relay(bool transport = true) : f(11, Instant{5'000, 0}, transport) {
    for (InterfaceId i : {1, 2, 3}) f.engine.attach_interface(i);
    local = f.engine.register_destination(DestinationName("copy", {"receive"}));
  }
  // Teaches the engine the path through interface 2. With hops 0 the far destination is a direct
  // neighbour; with more, far.relay is the next hop. A failed assertion here leaves this function,
  // but the test that called it runs on.
  void learn_far(std::uint8_t hops) {
    test::AnnounceFields fields;
    fields.with_hops(hops);
    if (hops > 0) fields.via(far.relay);
    ASSERT_FALSE(f.inbound(test::announce_frame(far.identity, far.name, fields), 2).empty());
  }
  const IdentityHash& own() const { return own_hash; }
  // A packet naming this engine as its next hop.
  Bytes addressed(std::uint8_t packet_type, const Hash16& destination, std::uint8_t hops = 3, Bytes payload = {9, 9},
                  bool context_flag = false) const {
    if (payload.empty()) payload = Bytes{9, 9};
    return test::h2_frame(test::flags(false, true, context_flag, true, 0, packet_type), hops, own_hash.view(),
                          destination, 0x21, payload);
  }

  EngineFixture f;
  // Read from f.own, so f has to stay declared before it.
  IdentityHash own_hash = private_identity_hash(f.own);
  DestinationHash local;
  Far far;
};

action::Send only_send(const std::vector<Action>& actions) {
  EXPECT_EQ(actions.size(), 1u);
  return as<action::Send>(actions.at(0));
}

TEST(RelayRules, DataForANeighbourLeavesAsH1AndFarDataGoesToTheNextHop) {
  for (std::uint8_t path_hops : {std::uint8_t{0}, std::uint8_t{2}}) {
    Relay r;
    r.learn_far(path_hops);
    const Bytes payload{1, 2, 3, 4, 5};
    const Bytes in = r.addressed(kData, r.far.destination.bytes(), 6, payload, /*context_flag=*/true);
    const auto send = only_send(r.f.inbound(in, 1));
    EXPECT_EQ(send.interface, 2u);
    // For path hops 0 the transport id is dropped and the frame is rebuilt with the H1 header, its
    // context flag cleared. For 2 it stays H2, keeps the context flag and names far.relay in place
    // of this engine. Either way hops go from 6 to 7, and context byte and payload pass through
    // unchanged.
    const Bytes expected = path_hops == 0 ? test::h1_frame(test::flags(false, false, false, false, 0, kData), 7,
                                                           r.far.destination.bytes(), 0x21, payload)
                                          : test::h2_frame(test::flags(false, true, true, true, 0, kData), 7,
                                                           r.far.relay, r.far.destination.bytes(), 0x21, payload);
    EXPECT_EQ(send.frame.to_bytes(), expected);
    // The proof of it can now find its way back to interface 1, once.
    const Hash16 packet = truncated_packet_hash(in);
    const ReverseRoute* route = T::relay_tables(r.f.engine).reverse_route(packet);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->inbound_interface, 1u);
    EXPECT_EQ(route->outbound_interface, 2u);
  }
}

TEST(RelayRules, TheHopLimitStopsForwarding) {
  Relay r;
  r.learn_far(0);
  const auto passed = r.f.inbound(r.addressed(kData, r.far.destination.bytes(), 127), 1);
  EXPECT_EQ(as<action::Send>(passed.at(0)).frame[1], 128);
  // A new payload makes this a different packet from the one just passed, so it is the hop count
  // and not the de-duplication that stops it.
  EXPECT_TRUE(r.f.inbound(r.addressed(kData, r.far.destination.bytes(), 128, Bytes{7}), 1).empty());
  // Adding one to 255 would wrap the hop byte to 0, below the limit, so the check cannot rest on
  // the incremented byte.
  EXPECT_TRUE(r.f.inbound(r.addressed(kLinkRequest, r.far.destination.bytes(), 255), 1).empty());
}

TEST(RelayRules, ARepeatWithinSixtySecondsIsDroppedAndEachRepeatRestartsTheWindow) {
  Relay r;
  r.learn_far(0);
  const Bytes in = r.addressed(kData, r.far.destination.bytes());
  // The copies arrive at 0, 30, 89 and 149 s. The one at 89 s is 59 s after the last repeat and is
  // dropped, although the first copy is more than 60 s back; the one at 149 s is 60 s after that
  // and passes.
  const Instant start = r.f.engine.now();
  EXPECT_EQ(r.f.inbound(in, 1).size(), 1u);
  r.f.tick(start.plus_secs(30));
  // Another copy, with another hop count: the same packet all the same.
  Bytes later = in;
  later[1] = 9;
  EXPECT_TRUE(r.f.inbound(later, 3).empty());
  r.f.tick(start.plus_secs(89));
  EXPECT_TRUE(r.f.inbound(in, 1).empty());
  r.f.tick(start.plus_secs(149));
  EXPECT_EQ(r.f.inbound(in, 1).size(), 1u);
}

TEST(RelayRules, EveryDroppedForwardStillCountsAsSeen) {
  Relay r;
  // No path yet: dropped, but remembered, so the copy that comes once the path is known is dropped too.
  const Bytes in = r.addressed(kData, r.far.destination.bytes());
  EXPECT_TRUE(r.f.inbound(in, 1).empty());
  EXPECT_TRUE(T::relay_tables(r.f.engine).relay_seen(truncated_packet_hash(in)));
  r.learn_far(0);
  EXPECT_TRUE(r.f.inbound(in, 1).empty());
  const Bytes at_limit = r.addressed(kData, r.far.destination.bytes(), 128, Bytes{4});
  EXPECT_TRUE(r.f.inbound(at_limit, 1).empty());
  EXPECT_TRUE(T::relay_tables(r.f.engine).relay_seen(truncated_packet_hash(at_limit)));
}

// Frames a transport engine does not forward: they reach local handling as on any engine.
struct NotForwarded {
  std::string name;
  bool transport;
  std::function<Bytes(const Relay&)> frame;
  std::size_t actions;  // what local handling makes of it
};

class RelayKeepsLocal : public ::testing::TestWithParam<NotForwarded> {};

TEST_P(RelayKeepsLocal, ReachesLocalHandlingAndLeavesTheTablesEmpty) {
  Relay r(GetParam().transport);
  // With the path known, a frame is not kept back merely for lack of a route. The announce heard
  // here does not count in relay_seen_count, so the zero below still holds.
  r.learn_far(0);
  EXPECT_EQ(r.f.inbound(GetParam().frame(r), 1).size(), GetParam().actions);
  const RelayTables& t = T::relay_tables(r.f.engine);
  EXPECT_EQ(t.relay_seen_count(), 0u);
  EXPECT_EQ(t.reverse_route_count(), 0u);
  EXPECT_EQ(t.link_route_count(), 0u);
}

// Each case breaks a condition that forwarded data meets: transport on, a destination elsewhere,
// this engine's hash as transport id, destination type 0, an H2 header, and a packet type that is
// forwarded by transport id. The last number is how many actions local handling yields, 0 for a
// drop.
INSTANTIATE_TEST_SUITE_P(
    Relay, RelayKeepsLocal,
    ::testing::Values(
        // With the flag off the transport id is ignored: data for someone else is dropped.
        NotForwarded{"transport_off", false,
                     [](const Relay& r) { return r.addressed(kData, r.far.destination.bytes()); }, 0},
        NotForwarded{"local_destination", true,
                     [](const Relay& r) {
                       crypto::ScriptedRandom random;
                       auto sealed = identity_encrypt(r.f.own.public_identity(), Bytes{5}, std::nullopt, random);
                       return test::h2_frame(test::flags(false, true, false, true, 0, kData), 1, r.own().view(),
                                             r.local.bytes(), 0, *sealed);
                     },
                     1},
        NotForwarded{"another_transport", true,
                     [](const Relay& r) {
                       return test::h2_frame(test::flags(false, true, false, true, 0, kData), 1, Bytes(16, 0xEE),
                                             r.far.destination.bytes(), 0, Bytes{1});
                     },
                     0},
        NotForwarded{"plain_destination_type", true,
                     [](const Relay& r) {
                       return test::h2_frame(test::flags(false, true, false, true, 2, kData), 1, r.own().view(),
                                             r.far.destination.bytes(), 0, Bytes{1});
                     },
                     0},
        NotForwarded{"h1_for_someone_else", true,
                     [](const Relay& r) {
                       return test::h1_frame(test::flags(false, false, false, false, 0, kData), 1,
                                             r.far.destination.bytes(), 0, Bytes{1});
                     },
                     0},
        // An announce addressed to us as next hop is learned, not forwarded (and rebroadcast: two Sends).
        NotForwarded{"announce_to_us", true,
                     [](const Relay& r) {
                       // Seed 78 is an identity not heard before, so this is no repeat of the
                       // announce from learn_far. Its four actions are the path learned, the
                       // announce received and one Send each on interfaces 2 and 3.
                       return test::announce_frame(test::identity_from_seed(78), r.far.name,
                                                   test::AnnounceFields{}.via(r.own().bytes()).with_hops(1));
                     },
                     4},
        NotForwarded{"proof_to_us", true, [](const Relay& r) { return r.addressed(kProof, r.far.destination.bytes()); },
                     0}),
    [](const auto& tc) { return tc.param.name; });

TEST(RelayRules, AForwardedLinkRequestOpensARouteBothWaysForThatLinkOnly) {
  Relay r;
  r.learn_far(0);
  const Bytes request = r.addressed(kLinkRequest, r.far.destination.bytes(), 0, Bytes(67, 0x6B));
  EXPECT_EQ(only_send(r.f.inbound(request, 1)).interface, 2u);
  // The id is worked out from the request itself, so the relay can open the route without being
  // told it by either end.
  const LinkId link = link_id_from_request(request);
  ASSERT_TRUE(T::relay_tables(r.f.engine).has_link_route(link));

  auto link_packet = [&](std::uint8_t type, std::uint8_t context, std::uint8_t hops) {
    return test::h1_frame(test::flags(false, false, false, false, 3, type), hops, link.view(), context, Bytes{1, 2});
  };
  struct Leg {
    InterfaceId from;
    std::optional<InterfaceId> to;
  };
  // The request came in on 1 and went out on 2, so those two lead to each other. Interface 3 has
  // no part in this link, and a packet bearing its id from there must not be carried on.
  for (const Leg leg : {Leg{2, 1}, Leg{1, 2}, Leg{3, std::nullopt}}) {
    for (std::uint8_t type : {kData, kProof}) {
      // The packets from interface 1 are byte for byte those sent from 2 just before, yet they
      // pass: link traffic is not de-duplicated.
      const auto actions = r.f.inbound(link_packet(type, context::LinkProof, 4), leg.from);
      if (!leg.to) {
        EXPECT_TRUE(actions.empty()) << "from interface " << leg.from;
        continue;
      }
      Bytes expected = link_packet(type, context::LinkProof, 5);
      const auto send = only_send(actions);
      EXPECT_EQ(send.interface, *leg.to);
      EXPECT_EQ(send.frame.to_bytes(), expected);
    }
  }
  // Nothing is relayed at the hop limit, and nothing of it is read here either.
  EXPECT_TRUE(r.f.inbound(link_packet(kData, 0, 128), 1).empty());
}

TEST(RelayRules, ADeliveryProofGoesBackOnceFromWhereItsPacketWent) {
  Relay r;
  r.learn_far(0);
  const Bytes data = r.addressed(kData, r.far.destination.bytes());
  ASSERT_EQ(r.f.inbound(data, 1).size(), 1u);
  const auto hash = test::hash_of_frame(data);
  // A proof is addressed to the first 16 bytes of the packet's hash, the key its reverse route is
  // kept under, so the relay finds the way back from the destination field.
  const auto proof = test::h1_frame(test::flags(false, false, false, false, 0, kProof), 0, ByteView(hash).first(16), 0,
                                    Bytes(64, 0x50));
  // From the wrong side it is only a proof for us (we sent nothing, so it is dropped), and the route stays.
  EXPECT_TRUE(r.f.inbound(proof, 3).empty());
  const auto back = only_send(r.f.inbound(proof, 2));
  EXPECT_EQ(back.interface, 1u);
  Bytes expected = proof;
  expected[1] = 1;
  EXPECT_EQ(back.frame.to_bytes(), expected);
  EXPECT_EQ(T::relay_tables(r.f.engine).reverse_route_count(), 0u);
  // The first proof used up the route, so a second copy finds no way back.
  EXPECT_TRUE(r.f.inbound(proof, 2).empty());
}

// Keeps the order of the actions and any repeats, so comparing with a list also shows that no
// interface is served twice.
std::vector<InterfaceId> sends_of(const std::vector<Action>& actions) {
  std::vector<InterfaceId> out;
  for (const Action& action : actions) {
    if (const auto* send = std::get_if<action::Send>(&action)) out.push_back(send->interface);
  }
  return out;
}

TEST(RelayRules, AnAnnounceIsRebroadcastOnceAnHourOnEveryOtherInterface) {
  Relay r;
  const Bytes heard = test::announce_frame(r.far.identity, r.far.name, test::AnnounceFields{}.with_hops(3));
  const auto first = r.f.inbound(heard, 1);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<action::PathLearned>(first[0]));
  EXPECT_TRUE(std::holds_alternative<action::AnnounceReceived>(first[1]));
  EXPECT_EQ(sends_of(first), (std::vector<InterfaceId>{2, 3}));
  const Frame& out = as<action::Send>(first[2]).frame;
  EXPECT_TRUE(out.shares_buffer_with(as<action::Send>(first[3]).frame));
  const Bytes payload(heard.begin() + kH1HeaderLen, heard.end());
  // The H1 announce leaves as H2 with this engine's hash as transport id, so whoever hears it
  // learns this engine as the next hop. Hops go from 3 to 4.
  EXPECT_EQ(out.to_bytes(), test::h2_frame(test::flags(false, true, false, true, 0, kAnnounce), 4, r.own().view(),
                                           r.far.destination.bytes(), 0, payload));

  // The same announce again, from anywhere, even with more hops: learned again, not passed on.
  Bytes again = heard;
  again[1] = 5;
  EXPECT_EQ(r.f.inbound(again, 2).size(), 2u);
  // The longer path replaces the one with 3 hops: here the latest announce wins, not the shortest.
  EXPECT_EQ(T::path(r.f.engine, r.far.destination)->hops, 5);
  r.f.tick(r.f.engine.now().plus_secs(3'599));
  EXPECT_EQ(r.f.inbound(heard, 1).size(), 2u);
  // Counted from the repeat at 3,599 s, so the clock stands 7,199 s after the first announce: the
  // hour is over whether or not a repeat restarts it.
  r.f.tick(r.f.engine.now().plus_secs(3'600));
  EXPECT_EQ(r.f.inbound(heard, 1).size(), 4u);
  // A fresh announce of the same destination carries a new random hash.
  const Bytes fresh = test::announce_frame(r.far.identity, r.far.name, test::AnnounceFields{}.with_random({7}));
  EXPECT_EQ(sends_of(r.f.inbound(fresh, 3)), (std::vector<InterfaceId>{1, 2}));
}

TEST(RelayRules, OwnAnnouncesAndAnnouncesAtTheHopLimitAreNotPassedOn) {
  Relay r;
  // Our own announce, echoed back to us.
  const auto own = r.f.engine.handle(event::AnnounceDestination{r.local, Frame()});
  const Frame echo = as<action::Send>(own.at(0)).frame;
  EXPECT_EQ(r.f.inbound(echo, 1).size(), 2u);

  const Bytes at_limit = test::announce_frame(r.far.identity, r.far.name, test::AnnounceFields{}.with_hops(128));
  EXPECT_EQ(r.f.inbound(at_limit, 1).size(), 2u);
  // Neither touched the de-duplication table: the same announce below the limit still goes out.
  const Bytes below = test::announce_frame(r.far.identity, r.far.name, test::AnnounceFields{}.with_hops(127));
  const auto passed = r.f.inbound(below, 1);
  ASSERT_EQ(passed.size(), 4u);
  EXPECT_EQ(as<action::Send>(passed[2]).frame[1], 128);
  EXPECT_EQ(T::relay_tables(r.f.engine).announce_seen_count(), 1u);
}

}  // namespace
}  // namespace nimbor::gateway
