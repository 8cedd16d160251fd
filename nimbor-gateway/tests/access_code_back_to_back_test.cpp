// Engines whose cable is access-coded, wired back to back: what passes with the shared configuration, what a
// node without it or a damaged frame gets, and the size limit the code puts on links.
#include <gtest/gtest.h>

#include <string>

#include "bzip2_samples.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/request_forms.hpp"
#include "nimbor/gateway/resource/transfer.hpp"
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

// The MTU of a link over a code of `size` bytes: a full frame less the code, the header and the most a token adds
// (an IV of 16, a MAC of 32 and up to a block of padding).
std::uint32_t coded_mtu(std::size_t size) {
  return static_cast<std::uint32_t>(kIfacMaxFrameLen - size - kH1HeaderLen - 16 - 32 - 16);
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
  // Both ends settle on a size whose packets, header and token included, the code can still carry.
  for (std::size_t node : {p.a, p.b}) EXPECT_EQ(T::link(p.net.engine(node), *link)->mtu, coded_mtu(size));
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

// The longest plaintext a link packet carries over a code of `size` bytes, worked out apart from the engine: the
// token pads the plaintext to whole blocks of 16 (a full block when it ends on one) and adds a 16-byte IV and a
// 32-byte MAC, and the header goes before it.
std::size_t largest_link_plaintext(std::size_t size) {
  const std::size_t ciphertext_room = kIfacMaxFrameLen - size - kH1HeaderLen - 16 - 32;
  return ciphertext_room / 16 * 16 - 1;
}

// A coded pair with its link up and its logs cleared.
struct CodedLink {
  explicit CodedLink(std::size_t size) : p(Code{.size = size}, Code{.size = size}) {
    p.announce();
    link = p.open_link().value_or(LinkId{});
    if (const Link* up = T::link(p.net.engine(p.a), link)) mtu = up->mtu;
    p.net.clear_logs();
  }
  Bytes stream_received() const {
    Bytes out;
    for (const auto& piece : p.net.actions_of<action::StreamData>(p.b))
      out.insert(out.end(), piece.data.begin(), piece.data.end());
    return out;
  }
  template <class Form>
  std::vector<Form> resource_events(std::size_t node) const {
    std::vector<Form> out;
    for (const auto& event : p.net.actions_of<action::ResourceEvent>(node)) {
      if (const auto* form = std::get_if<Form>(&event.event)) out.push_back(*form);
    }
    return out;
  }

  CodedPair p;
  LinkId link;
  std::uint32_t mtu = 0;  // 0: the link did not come up
};

class BuiltFromTheMtu : public ::testing::TestWithParam<std::size_t> {};

// The longest packets built from a coded link's MTU: a channel piece and a request and a response that fill it.
TEST_P(BuiltFromTheMtu, ChannelStreamsRequestsAndResponsesArriveWhole) {
  CodedLink c(GetParam());
  ASSERT_GT(c.mtu, 0u);
  const Bytes stream = bzip2_samples::random_bytes(20'000);
  c.p.net.feed(c.p.a, event::ChannelSend{7, c.link, Frame(stream)});
  c.p.net.run();
  EXPECT_EQ(c.stream_received(), stream);
  const auto pieces = c.p.net.actions_of<action::StreamData>(c.p.b);
  ASSERT_FALSE(pieces.empty());
  EXPECT_TRUE(pieces.back().end_of_stream);

  const Bytes asked = bzip2_samples::random_bytes(c.mtu - kRequestHeaderLen, 2);
  const auto sent = c.p.net.feed(c.p.a, event::SendRequest{c.link, Bytes{'x'}, Frame(asked)});
  ASSERT_EQ(sent.size(), 2u);
  c.p.net.run();
  const auto requests = c.p.net.actions_of<action::RequestReceived>(c.p.b);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].data, asked);

  const Bytes answer = bzip2_samples::random_bytes(c.mtu - kResponseHeaderLen, 3);
  c.p.net.feed(c.p.b, event::SendResponse{c.link, requests[0].request_id, Frame(answer)});
  c.p.net.run();
  const auto responses = c.p.net.actions_of<action::ResponseReceived>(c.p.a);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].data, answer);
}

INSTANTIATE_TEST_SUITE_P(AccessCode, BuiltFromTheMtu, ::testing::Values(1, 16, 64),
                         [](const auto& tc) { return "size_" + std::to_string(tc.param); });

// Incompressible data of more parts than one hashmap segment holds: the advertisement carries a full segment,
// and the rest of the map follows in updates.
TEST(AccessCode, AResourceOfSeveralSegmentsArrivesWhole) {
  CodedLink c(64);
  ASSERT_GT(c.mtu, 0u);
  const std::size_t part = c.mtu - resource::kPartOverhead;
  const std::size_t segment = resource::segment_length_for(part);
  const Bytes data = bzip2_samples::random_bytes(segment * part + part);
  c.p.net.feed(c.p.a, event::SendResource{c.link, Frame(data), Frame()});
  ASSERT_EQ(c.resource_events<resource_event::Started>(c.p.a).size(), 1u);
  c.p.net.run();
  for (int second = 0; second < 60 && c.resource_events<resource_event::Concluded>(c.p.a).empty(); ++second) {
    c.p.net.advance(std::chrono::seconds(1));
  }
  const auto received = c.resource_events<resource_event::Concluded>(c.p.b);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data.to_bytes(), data);
  EXPECT_EQ(c.resource_events<resource_event::Concluded>(c.p.a).size(), 1u);
}

// A request or a response longer than the code lets through is refused at once, with nothing sent and no request
// waiting for an answer that cannot come; one of the longest length that fits goes.
TEST(AccessCode, ARequestOrResponseTooLongForTheCodeIsRefused) {
  constexpr std::size_t kSize = 16;
  const std::size_t largest = largest_link_plaintext(kSize);
  for (std::size_t over : {0, 1}) {
    CodedLink c(kSize);
    ASSERT_GT(c.mtu, 0u);
    const Bytes asked(largest - kRequestHeaderLen + over, 0x5A);
    const auto sent = c.p.net.feed(c.p.a, event::SendRequest{c.link, Bytes{'x'}, Frame(asked)});
    c.p.net.run();
    const auto requests = c.p.net.actions_of<action::RequestReceived>(c.p.b);
    if (over) {
      EXPECT_TRUE(sent.empty()) << "no RequestSent, no frame";
      EXPECT_EQ(T::pending_request_count(c.p.net.engine(c.p.a), c.link), 0u);
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data, asked);
    for (std::size_t answer_over : {0, 1}) {
      const Bytes answer(largest - kResponseHeaderLen + answer_over, 0xA5);
      const auto answered = c.p.net.feed(c.p.b, event::SendResponse{c.link, requests[0].request_id, Frame(answer)});
      EXPECT_EQ(answered.size(), answer_over ? 0u : 1u) << "response " << answer_over << " byte over";
    }
    c.p.net.run();
    const auto responses = c.p.net.actions_of<action::ResponseReceived>(c.p.a);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].data.size(), largest - kResponseHeaderLen);
  }
}

// A cable coded while a link over it is up: the link keeps the MTU it agreed without a code, and what it builds
// from it no longer fits. A channel write of such pieces is refused without spending sequence numbers, a resource
// is refused before it starts, and what still fits goes.
TEST(AccessCode, WhatALinkAgreedBeforeItsCableWasCodedCannotCarryIsRefused) {
  CodedPair p(std::nullopt, std::nullopt);
  p.announce();
  const auto link = p.open_link();
  ASSERT_TRUE(link);
  ASSERT_EQ(T::link(p.net.engine(p.a), *link)->mtu, kDefaultInterfaceMtu);
  for (std::size_t node : {p.a, p.b}) T::set_access_code(p.net.engine(node), 1, config(Code{.size = 32}));
  p.net.clear_logs();

  EXPECT_TRUE(p.net.feed(p.a, event::ChannelSend{1, *link, Frame(Bytes(20'000, 1))}).empty());
  const auto refused = p.net.feed(p.a, event::SendResource{*link, Frame(bzip2_samples::random_bytes(40'000)), Frame()});
  ASSERT_EQ(refused.size(), 1u);
  const auto* failed = std::get_if<action::ResourceEvent>(&refused[0]);
  ASSERT_TRUE(failed && std::holds_alternative<resource_event::Failed>(failed->event));
  EXPECT_EQ(std::get<resource_event::Failed>(failed->event).status, resource_event::kSendRefused);

  // Delivered at once: it took the first sequence number, which the refused write left unspent.
  p.net.feed(p.a, event::ChannelSend{1, *link, Frame(Bytes{1, 2, 3})});
  p.net.run();
  const auto pieces = p.net.actions_of<action::StreamData>(p.b);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data, (Bytes{1, 2, 3}));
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
  EXPECT_EQ(T::link(net.engine(a), link)->mtu, coded_mtu(32));
  EXPECT_EQ(T::link(net.engine(b), link)->mtu, coded_mtu(32));
  net.feed(a, event::LinkSend{0x42, link, Frame(Bytes{4})});
  net.run();
  EXPECT_EQ(net.actions_of<action::LinkEvent>(b).size(), 2u);
}

}  // namespace
}  // namespace nimbor::gateway
