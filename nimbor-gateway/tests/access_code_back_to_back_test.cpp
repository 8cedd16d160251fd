// Engines whose cable is access-coded, wired back to back: what passes with the shared configuration, what a
// node without it or a damaged frame gets, and the size limit the code puts on links.
#include <gtest/gtest.h>

#include <string>

#include "nimbor/gateway/gateway_testing.hpp"
#include "support/back_to_back.hpp"
#include "support/engine_fixture.hpp"

namespace nimbor::gateway {
namespace {

using test::BackToBack;
using test::Fate;
using T = GatewayTesting;

// An access-code configuration by what makes it: the identity's seed, the key's byte and the code size.
struct Code {
  std::uint64_t identity_seed = 3;
  std::uint8_t key_byte = 0x10;
  std::size_t size = 8;
};

IfacConfig config(const Code& code) {
  std::array<std::uint8_t, 64> key{};
  key.fill(code.key_byte);
  return *IfacConfig::make(test::identity_from_seed(code.identity_seed), key, code.size);
}

// A and B on one cable; each end has its own access-code configuration (or none).
struct CodedPair {
  CodedPair(std::optional<Code> at_a, std::optional<Code> at_b) {
    a = net.add_node();
    b = net.add_node();
    net.connect(a, 1, b, 1);
    if (at_a) T::set_access_code(net.engine(a), 1, config(*at_a));
    if (at_b) T::set_access_code(net.engine(b), 1, config(*at_b));
    service = net.engine(b).register_destination(DestinationName("copy", {"receive"}));
    T::prove_all(net.engine(b), service);
    net.set_faults([this](std::size_t, const Frame& frame) {
      wire.push_back(frame);
      return Fate::Deliver;
    });
  }
  void announce() {
    net.feed(b, event::AnnounceDestination{service, Frame()});
    net.run();
  }
  std::optional<LinkId> open_link() {
    net.feed(a, event::OpenLink{service});
    net.run();
    const auto established = net.link_events<link_event::Established>(a);
    if (established.empty()) return std::nullopt;
    return established.front().link;
  }

  BackToBack net;
  std::size_t a = 0, b = 0;
  DestinationHash service;
  std::vector<Frame> wire;  // every frame carried, as it travelled
};

class SharedCode : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SharedCode, CarriesAnnouncesDataProofsAndLinksAllCoded) {
  const std::size_t size = GetParam();
  CodedPair p(Code{.size = size}, Code{.size = size});
  p.announce();
  ASSERT_EQ(p.net.actions_of<action::AnnounceReceived>(p.a).size(), 1u);
  p.net.feed(p.a, event::SendData{0, p.service.bytes(), Frame(Bytes{1, 2})});
  p.net.run();
  EXPECT_EQ(p.net.actions_of<action::DataReceived>(p.b).size(), 1u);
  EXPECT_EQ(p.net.actions_of<action::ProofReceived>(p.a).size(), 1u);

  const auto link = p.open_link();
  ASSERT_TRUE(link);
  // Both ends settle on a size whose frames the code can still carry.
  for (std::size_t node : {p.a, p.b}) EXPECT_EQ(T::link(p.net.engine(node), *link)->mtu, kIfacMaxFrameLen - size);
  p.net.feed(p.b, event::LinkSend{0x42, *link, Frame(Bytes{9})});
  p.net.run();
  EXPECT_EQ(p.net.actions_of<action::LinkEvent>(p.a).size(), 2u);  // established, then the data
  for (const Frame& frame : p.wire) EXPECT_TRUE(frame[0] & 0x80);
}

INSTANTIATE_TEST_SUITE_P(AccessCode, SharedCode, ::testing::Values(1, 16, 64),
                         [](const auto& tc) { return "size_" + std::to_string(tc.param); });

// Whatever differs between the two ends, nothing gets through, in either direction.
struct Mismatch {
  std::string name;
  std::optional<Code> at_a;
  std::optional<Code> at_b;
};

class MismatchedCode : public ::testing::TestWithParam<Mismatch> {};

TEST_P(MismatchedCode, NothingIsHeard) {
  CodedPair p(GetParam().at_a, GetParam().at_b);
  p.announce();
  p.net.feed(p.a,
             event::AnnounceDestination{p.net.engine(p.a).register_destination(DestinationName("x", {})), Frame()});
  p.net.run();
  EXPECT_TRUE(p.net.actions_of<action::AnnounceReceived>(p.a).empty());
  EXPECT_TRUE(p.net.actions_of<action::AnnounceReceived>(p.b).empty());
}

INSTANTIATE_TEST_SUITE_P(AccessCode, MismatchedCode,
                         ::testing::Values(Mismatch{"other_key", Code{}, Code{.key_byte = 0x11}},
                                           Mismatch{"other_identity", Code{}, Code{.identity_seed = 4}},
                                           Mismatch{"other_size", Code{}, Code{.size = 9}},
                                           Mismatch{"unsigned_side", std::nullopt, Code{}}),
                         [](const auto& tc) { return tc.param.name; });

TEST(AccessCode, ADamagedFrameIsDroppedWhereverTheDamageIs) {
  CodedPair p(Code{}, Code{});
  p.net.set_faults([](std::size_t, const Frame&) { return Fate::Drop; });
  p.announce();
  const Bytes coded = p.net.actions_of<action::Send>(p.b).at(0).frame.to_bytes();
  ASSERT_TRUE(!p.net.feed(p.a, event::InboundFrame{1, Frame(coded)}).empty()) << "the undamaged frame passes";
  // The flags, the hops, the code, the destination and the payload's end.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{14}, coded.size() - 1}) {
    Bytes damaged = coded;
    damaged[at] ^= 0x01;
    EXPECT_TRUE(p.net.feed(p.a, event::InboundFrame{1, Frame(damaged)}).empty()) << "byte " << at;
  }
  // Too long to have been coded at all: dropped before the code is looked at.
  Bytes too_long = coded;
  too_long.resize(kIfacMaxFrameLen + 1, 0);
  EXPECT_TRUE(p.net.feed(p.a, event::InboundFrame{1, Frame(too_long)}).empty());
}

TEST(AccessCode, ALinkPacketTooLongForTheCodeIsNotSent) {
  CodedPair p(Code{.size = 16}, Code{.size = 16});
  p.announce();
  const auto link = p.open_link();
  ASSERT_TRUE(link);
  p.net.clear_logs();
  // The token adds an IV, padding and a MAC to the payload behind the 19-byte header.
  const std::size_t fits = kIfacMaxFrameLen - 16 - kH1HeaderLen - 16 - 32 - 16;
  EXPECT_EQ(p.net.feed(p.a, event::LinkSend{0, *link, Frame(Bytes(fits, 1))}).size(), 1u);
  EXPECT_TRUE(p.net.feed(p.a, event::LinkSend{0, *link, Frame(Bytes(fits + 16, 1))}).empty());
  p.net.run();
  EXPECT_EQ(p.net.actions_of<action::LinkEvent>(p.b).size(), 1u);
}

// A relay between a plain cable and a coded one: it takes the code off one side and puts it on the other.
TEST(AccessCode, ARelayJoinsAPlainAndACodedCable) {
  BackToBack net;
  const std::size_t a = net.add_node();
  const std::size_t relay = net.add_node(true);
  const std::size_t b = net.add_node();
  net.connect(a, 1, relay, 1);
  net.connect(relay, 2, b, 1);
  net.address_next_hop(a);
  T::set_access_code(net.engine(relay), 2, config(Code{.size = 32}));
  T::set_access_code(net.engine(b), 1, config(Code{.size = 32}));
  const DestinationHash service = net.engine(b).register_destination(DestinationName("copy", {"receive"}));
  net.feed(b, event::AnnounceDestination{service, Frame()});
  net.run();
  ASSERT_EQ(net.actions_of<action::AnnounceReceived>(a).size(), 1u);

  net.feed(a, event::OpenLink{service});
  net.run();
  const auto events = net.actions_of<action::LinkEvent>(a);
  ASSERT_EQ(events.size(), 1u);
  const LinkId link = std::get<link_event::Established>(events[0].event).link;
  // B grants what its coded side can carry, and A takes it.
  EXPECT_EQ(T::link(net.engine(a), link)->mtu, kIfacMaxFrameLen - 32);
  EXPECT_EQ(T::link(net.engine(b), link)->mtu, kIfacMaxFrameLen - 32);
  net.feed(a, event::LinkSend{0x42, link, Frame(Bytes{4})});
  net.run();
  EXPECT_EQ(net.actions_of<action::LinkEvent>(b).size(), 2u);
}

}  // namespace
}  // namespace nimbor::gateway
