// Resources between two engines on one cable under a virtual clock: every size class, both directions of a
// link, a wire that loses, repeats and reorders frames, and the endings a sender and a receiver report.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "bzip2_samples.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/resource/transfer.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::gateway {
namespace {

using bzip2_samples::random_bytes;
using bzip2_samples::text_like;

using test::BackToBack;
using test::Fate;
using T = GatewayTesting;

// Drives engines over a simulated wire and checks what their action logs show for a resource
// transfer. A LinkedPair brings up a link from A to B and then empties the logs, so that later
// counts cover the transfer alone. The tests feed a SendResource event, let the wire run, tick the
// virtual clock, and read ResourceEvent and Send actions back out of the logs. Wire faults are set
// once the link is up, because the link has to be established first. The last test builds its own
// net of four nodes, as it needs one listener with three cables.
const DestinationName kService{"copy", {"receive"}};
constexpr std::size_t A = 0;
constexpr std::size_t B = 1;

std::optional<PacketHeader> header_of(const Frame& frame) {
  auto header = decode_header(frame);
  if (!header) return std::nullopt;
  return *header;
}

// A frame whose header does not decode matches nothing, which lets the counters and fault rules
// run this over whatever a node sends.
bool is_context(const Frame& frame, PacketType type, std::uint8_t context) {
  const auto header = header_of(frame);
  return header && header->packet_type == type && header->context == context;
}

// Two engines with a link from A to B, established.
struct LinkedPair {
  // Without an mtu both engines keep the value they start with. The order matters: MTU first, then
  // B's announcement, then A's link, with the wire run after each of the last two so that the
  // other side has handled it.
  explicit LinkedPair(std::optional<std::uint32_t> mtu = std::nullopt) {
    net.add_node();
    net.add_node();
    net.connect(A, 1, B, 1);
    if (mtu) {
      T::set_interface_mtu(net.engine(A), 1, *mtu);
      T::set_interface_mtu(net.engine(B), 1, *mtu);
    }
    const DestinationHash service = net.engine(B).register_destination(kService);
    net.feed(B, event::AnnounceDestination{service, Frame()});
    net.run();
    net.feed(A, event::OpenLink{service});
    net.run();
    const auto established = net.actions_of<action::LinkEvent>(A);
    EXPECT_FALSE(established.empty());
    link = std::get<link_event::Established>(established.front().event).link;
    // Drops the announcement and link frames; otherwise the log positions and frame counts in the
    // tests would include the set-up.
    net.clear_logs();
  }

  // Picks the events of one variant alternative out of a node's log, in log order and by value, so
  // the result stays usable while the net moves on.
  template <class Form>
  std::vector<Form> resource_events(std::size_t node) const {
    std::vector<Form> out;
    for (const auto& event : net.actions_of<action::ResourceEvent>(node)) {
      if (const auto* form = std::get_if<Form>(&event.event)) out.push_back(*form);
    }
    return out;
  }
  std::size_t frames_sent(std::size_t node, PacketType type, std::uint8_t context) const {
    std::size_t count = 0;
    for (const auto& send : net.actions_of<action::Send>(node)) count += is_context(send.frame, type, context);
    return count;
  }
  // Compares whole frames byte for byte. A part repeated in an identical frame counts once, so the
  // gap between frames_sent and this value is the number of repeats.
  std::size_t distinct_parts_sent(std::size_t node) const {
    std::unordered_set<std::string> parts;
    for (const auto& send : net.actions_of<action::Send>(node)) {
      if (is_context(send.frame, PacketType::Data, context::ResourcePart)) {
        parts.emplace(reinterpret_cast<const char*>(send.frame.data()), send.frame.size());
      }
    }
    return parts.size();
  }
  // Runs the wire and ticks once a second until both ends have reported an ending, or `seconds` have passed.
  void run_to_end(std::size_t sender, std::size_t receiver, int seconds = 200) {
    net.run();
    // A Failed event ends the wait as well as a Concluded one, so a broken transfer returns early
    // and shows up in the caller's assertions.
    for (int i = 0; i < seconds && !(ended(sender) && ended(receiver)); ++i) net.advance(std::chrono::seconds(1));
  }
  bool ended(std::size_t node) const {
    return !resource_events<resource_event::Concluded>(node).empty() ||
           !resource_events<resource_event::Failed>(node).empty();
  }

  // Mutable, so that the const helpers above can use the net's accessors whether or not those are
  // const.
  mutable BackToBack net;
  LinkId link;
};

TEST(ResourceEngine, TransfersEverySizeClassWithEachPartSentOnce) {
  const struct {
    const char* name;
    Bytes data;
    Bytes metadata;
    // At MTU 300 a part holds 264 bytes, so 30,000 random bytes become a 30,064-byte token, 114
    // parts and four segments of up to 36 map hashes.
    std::optional<std::uint32_t> mtu;
  } cases[] = {
      {"0 bytes", {}, {}, std::nullopt},
      {"1 byte", Bytes{0x42}, {}, std::nullopt},
      // At MTU 292 a part holds 256 bytes: 203 bytes of data and the random prefix fill it exactly.
      {"one part", random_bytes(203), {}, 292},
      {"one part and one byte", random_bytes(204), {}, 292},
      {"with metadata", random_bytes(500), Bytes{0x81, 0xA4, 'n', 'a', 'm', 'e', 0xC4, 1, 'z'}, std::nullopt},
      {"several hashmap segments", random_bytes(30'000), {}, 300},
      {"compressible", text_like(300'000), {}, std::nullopt},
      {"incompressible", random_bytes(300'000), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    LinkedPair p(c.mtu);
    const auto started = p.net.feed(A, event::SendResource{p.link, Frame(c.data), Frame(c.metadata)});
    // The step must yield the Started event and at least one more action. The event comes first,
    // so the caller learns the hash ahead of what follows.
    ASSERT_GE(started.size(), 2u) << c.name;
    const auto* first = std::get_if<action::ResourceEvent>(&started[0]);
    ASSERT_TRUE(first && std::holds_alternative<resource_event::Started>(first->event)) << c.name;
    const Hash32 hash = std::get<resource_event::Started>(first->event).resource_hash;
    p.run_to_end(A, B);

    const auto received = p.resource_events<resource_event::Concluded>(B);
    ASSERT_EQ(received.size(), 1u) << c.name;
    EXPECT_EQ(received[0].data.to_bytes(), c.data) << c.name;
    EXPECT_EQ(received[0].resource_hash, hash) << c.name;
    // Empty metadata is the same as none here: the receiver reports an absent optional, not an
    // empty one.
    EXPECT_EQ(received[0].metadata.has_value(), !c.metadata.empty()) << c.name;
    const auto concluded = p.resource_events<resource_event::Concluded>(A);
    ASSERT_EQ(concluded.size(), 1u) << c.name;
    EXPECT_EQ(concluded[0].resource_hash, hash) << c.name;
    EXPECT_TRUE(concluded[0].data.empty()) << c.name;

    // The receiver's proof leaves in the step that completes the resource, just before the event.
    const auto& log = p.net.node(B).log;
    // Walks by index because the check is about neighbours: entry i is the Concluded event and
    // entry i - 1 must be the proof frame.
    for (std::size_t i = 0; i < log.size(); ++i) {
      const auto* event = std::get_if<action::ResourceEvent>(&log[i]);
      if (!event || !std::holds_alternative<resource_event::Concluded>(event->event)) continue;
      ASSERT_GT(i, 0u) << c.name;
      const auto* proof = std::get_if<action::Send>(&log[i - 1]);
      ASSERT_TRUE(proof) << c.name;
      EXPECT_TRUE(is_context(proof->frame, PacketType::Proof, context::ResourceProof)) << c.name;
      // The event hands out the very buffer that was sent, so a caller that keeps the proof holds
      // that frame and not a second copy.
      EXPECT_TRUE(std::get<resource_event::Concluded>(event->event).proof.shares_buffer_with(proof->frame)) << c.name;
    }
    EXPECT_EQ(p.frames_sent(A, PacketType::Data, context::ResourcePart), p.distinct_parts_sent(A)) << c.name;
  }
}

TEST(ResourceEngine, APayloadPreparedAheadTravelsAsTheSameResource) {
  const Bytes metadata{0x81, 0xA4, 'n', 'a', 'm', 'e', 0xC4, 1, 'z'};
  const struct {
    const char* name;
    Bytes data;
    Bytes metadata;
  } cases[] = {
      {"compressible, with metadata", text_like(300'000), metadata},
      {"incompressible", random_bytes(30'000), {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    // The same resource sent as it is and prepared: what reaches the receiver, and the parts it takes, agree.
    std::vector<std::size_t> parts;
    for (const bool ahead : {false, true}) {
      LinkedPair p;
      event::SendResource send{p.link, Frame(c.data), Frame(c.metadata)};
      if (ahead) {
        auto prepared = resource::PreparedPayload::prepare(c.data, c.metadata, sequential_runner());
        ASSERT_TRUE(prepared) << c.name;
        // With a prepared payload the data and metadata frames stay empty and the shared pointer
        // carries the content.
        send = event::SendResource{p.link, Frame(), Frame(),
                                   std::make_shared<resource::PreparedPayload>(std::move(*prepared))};
      }
      p.net.feed(A, std::move(send));
      p.run_to_end(A, B);
      const auto received = p.resource_events<resource_event::Concluded>(B);
      ASSERT_EQ(received.size(), 1u) << c.name << ahead;
      EXPECT_EQ(received[0].data.to_bytes(), c.data) << c.name << ahead;
      // value_or folds an absent optional into empty bytes, so cases without metadata compare
      // equal to their empty table entry.
      EXPECT_EQ(received[0].metadata.value_or(Bytes{}), c.metadata) << c.name << ahead;
      EXPECT_EQ(p.resource_events<resource_event::Concluded>(A).size(), 1u) << c.name << ahead;
      parts.push_back(p.distinct_parts_sent(A));
    }
    // The loop runs false first, so parts[0] is the plain send and parts[1] the prepared one.
    EXPECT_EQ(parts[0], parts[1]) << c.name;
  }
}

TEST(ResourceEngine, SurvivesAFaultyWireWithoutMultiplyingItsTraffic) {
  // Advertisements and proofs are spared: nothing in the protocol sends one again.
  const auto spare_proofs = [](auto rule) {
    // The wrapper looks at the frame first and falls back to the rule, which sees just the number
    // n. A spared frame is delivered once even when n would pick it for loss or repetition.
    return [rule](std::size_t n, const Frame& frame) {
      return is_context(frame, PacketType::Proof, context::ResourceProof) ||
                     is_context(frame, PacketType::Data, context::ResourceAdvertisement)
                 ? Fate::Deliver
                 : rule(n);
    };
  };
  const struct {
    const char* name;
    test::BackToBack::FaultPlan plan;
    bool reorder;
  } cases[] = {
      {"every ninth frame lost", spare_proofs([](std::size_t n) { return n % 9 == 4 ? Fate::Drop : Fate::Deliver; }),
       false},
      {"every fourth frame twice",
       spare_proofs([](std::size_t n) { return n % 4 == 1 ? Fate::Duplicate : Fate::Deliver; }), false},
      {"newest frame first", nullptr, true},
      {"all of it", spare_proofs([](std::size_t n) {
         // Loss is tested before repetition: n = 25 matches both (25 % 11 is 3, 25 % 5 is 0) and
         // is dropped.
         return n % 11 == 3 ? Fate::Drop : n % 5 == 0 ? Fate::Duplicate : Fate::Deliver;
       }),
       true},
  };
  const Bytes data = random_bytes(200'000);
  for (const auto& c : cases) {
    // At MTU 1,000 a part holds 964 bytes, so the 200,064-byte token makes 208 parts. The limits
    // below are then 260 part frames and 208 requests.
    LinkedPair p(1'000);
    p.net.set_faults(c.plan);
    p.net.set_reorder(c.reorder);
    p.net.feed(A, event::SendResource{p.link, Frame(data), Frame()});
    p.run_to_end(A, B);
    const auto received = p.resource_events<resource_event::Concluded>(B);
    ASSERT_EQ(received.size(), 1u) << c.name;
    EXPECT_EQ(received[0].data.to_bytes(), data) << c.name;
    EXPECT_EQ(p.resource_events<resource_event::Concluded>(A).size(), 1u) << c.name;
    const std::size_t parts = p.distinct_parts_sent(A);
    EXPECT_LE(p.frames_sent(A, PacketType::Data, context::ResourcePart), parts * 5 / 4) << c.name;
    EXPECT_LE(p.frames_sent(B, PacketType::Data, context::ResourceRequest), parts) << c.name;
  }
}

// A opened the link, yet B sends here: the direction of a transfer does not depend on who opened
// the link.
TEST(ResourceEngine, TheSideThatOpenedTheLinkReceivesToo) {
  LinkedPair p;
  const Bytes data = text_like(50'000);
  p.net.feed(B, event::SendResource{p.link, Frame(data), Frame(Bytes{1, 2, 3})});
  p.run_to_end(B, A);
  const auto received = p.resource_events<resource_event::Concluded>(A);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data.to_bytes(), data);
  EXPECT_EQ(received[0].metadata, (Bytes{1, 2, 3}));
  EXPECT_EQ(p.resource_events<resource_event::Concluded>(B).size(), 1u);
}

// 4 * kMaxParts bytes of data already fill kMaxParts parts, so the random prefix and the
// encryption overhead push the count past the limit. The single action is the Failed event, with
// no Started event or advertisement before it.
TEST(ResourceEngine, RefusesAtOnceAResourceOfTooManyParts) {
  LinkedPair p(40);  // four-byte parts
  const auto actions =
      p.net.feed(A, event::SendResource{p.link, Frame(random_bytes(4 * resource::kMaxParts)), Frame()});
  ASSERT_EQ(actions.size(), 1u);
  const auto* event = std::get_if<action::ResourceEvent>(&actions[0]);
  ASSERT_TRUE(event);
  const auto* failed = std::get_if<resource_event::Failed>(&event->event);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, resource_event::kSendRefused);
}

TEST(ResourceEngine, NothingIsSentOnAnUnknownLink) {
  LinkedPair p;
  auto bytes = p.link.bytes();
  // Flipping one bit gives an id of the right form that belongs to no link. The empty result means
  // that the caller gets no Failed event either.
  bytes[0] ^= 1;
  const LinkId other(bytes);
  EXPECT_TRUE(p.net.feed(A, event::SendResource{other, Frame(Bytes{1}), Frame()}).empty());
}

TEST(ResourceEngine, AReceiverGivesUpOnASenderThatStopsSending) {
  LinkedPair p;
  // Everything after the advertisement is lost.
  p.net.set_faults([](std::size_t, const Frame& frame) {
    // B's requests are dropped along with A's parts, so B has a started resource and receives
    // nothing for it.
    return is_context(frame, PacketType::Data, context::ResourceAdvertisement) ? Fate::Deliver : Fate::Drop;
  });
  p.net.feed(A, event::SendResource{p.link, Frame(random_bytes(50'000)), Frame()});
  p.net.run();
  ASSERT_EQ(p.resource_events<resource_event::Started>(B).size(), 1u);
  // The limit is two minutes without a part: 119 ticks stay below it, and the two seconds after
  // them reach 121.
  for (int i = 0; i < 119; ++i) p.net.advance(std::chrono::seconds(1));
  EXPECT_TRUE(p.resource_events<resource_event::Failed>(B).empty());
  p.net.advance(std::chrono::seconds(2));
  const auto failed = p.resource_events<resource_event::Failed>(B);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, resource_event::kTransferFailed);
}

TEST(ResourceEngine, OnlyTheRightProofConcludesASend) {
  LinkedPair p;
  // The receiver's proof is held back, then sent again with one byte changed, then as it was.
  std::optional<Frame> proof;
  p.net.set_faults([&](std::size_t, const Frame& frame) {
    if (!is_context(frame, PacketType::Proof, context::ResourceProof)) return Fate::Deliver;
    // Keeps the latest proof frame so that it can be fed to A by hand. Other frames pass, which
    // lets B complete the resource while A still waits.
    proof = frame;
    return Fate::Drop;
  });
  p.net.feed(A, event::SendResource{p.link, Frame(random_bytes(5'000)), Frame()});
  p.run_to_end(A, B, 5);
  ASSERT_TRUE(proof);
  p.net.set_faults(nullptr);
  Bytes wrong = proof->to_bytes();
  ASSERT_FALSE(wrong.empty());
  // The last byte lies past the header, so the frame still reads as a resource proof and fails on
  // its content.
  wrong.back() ^= 1;
  p.net.feed(A, event::InboundFrame{1, Frame(wrong)});
  EXPECT_TRUE(p.resource_events<resource_event::Concluded>(A).empty());
  p.net.feed(A, event::InboundFrame{1, *proof});
  EXPECT_EQ(p.resource_events<resource_event::Concluded>(A).size(), 1u);
  p.net.feed(A, event::InboundFrame{1, *proof});
  EXPECT_EQ(p.resource_events<resource_event::Concluded>(A).size(), 1u) << "a resource concludes once";
}

TEST(ResourceEngine, ATransferEndsWithItsLink) {
  LinkedPair p;
  p.net.set_faults([](std::size_t, const Frame& frame) {
    return is_context(frame, PacketType::Data, context::ResourcePart) ? Fate::Drop : Fate::Deliver;
  });
  p.net.feed(A, event::SendResource{p.link, Frame(random_bytes(20'000)), Frame()});
  p.net.run();
  p.net.feed(A, event::CloseLink{p.link});
  p.net.run();
  p.net.set_faults(nullptr);
  // Taken after the close has crossed the wire and with the faults lifted: a part sent in the ten
  // ticks that follow would raise the count.
  const std::size_t parts_before = p.frames_sent(A, PacketType::Data, context::ResourcePart);
  for (int i = 0; i < 10; ++i) p.net.advance(std::chrono::seconds(1));
  EXPECT_FALSE(T::link(p.net.engine(B), p.link));
  EXPECT_EQ(p.frames_sent(A, PacketType::Data, context::ResourcePart), parts_before);
  EXPECT_TRUE(p.frames_sent(B, PacketType::Data, context::ResourceRequest) <= 2) << "no request after the close";
  EXPECT_TRUE(p.resource_events<resource_event::Concluded>(B).empty());
  // Closing the link ends B's unfinished resource without a Concluded or Failed event.
  EXPECT_TRUE(p.resource_events<resource_event::Failed>(B).empty());
}

// Three senders stream resources to one listener whose incomplete incoming resources may hold two of them: the
// third advertisement is refused as any other that cannot be served, the two transfers go on, and once they have
// completed the listener takes the third when it comes again.
TEST(ResourceEngine, IncomingResourcesOfEveryLinkStayWithinTheNodesBound) {
  constexpr std::size_t L = 0;
  BackToBack net;
  net.add_node();
  // add_node returns the new node's index, so the senders are nodes 1 to 3 and sender s hangs on
  // the listener's interface s.
  for (InterfaceId cable = 1; cable <= 3; ++cable) net.connect(net.add_node(), 1, L, cable);
  const DestinationHash service = net.engine(L).register_destination(kService);
  net.feed(L, event::AnnounceDestination{service, Frame()});
  net.run();
  std::vector<LinkId> links;
  for (std::size_t sender = 1; sender <= 3; ++sender) {
    net.feed(sender, event::OpenLink{service});
    net.run();
    const auto established = net.link_events<link_event::Established>(sender);
    ASSERT_EQ(established.size(), 1u) << sender;
    links.push_back(established.front().link);
  }
  const Bytes data = random_bytes(100'000);
  const std::uint64_t transfer_size = crypto::token_length(resource::kRandomPrefixLen + data.size());
  // Room for two and a half transfers: a 100,064-byte token gives a bound of 250,160. Two take
  // 200,128, and a third would need 300,192.
  net.engine(L).bound_incoming_resources(2 * transfer_size + transfer_size / 2);
  net.clear_logs();

  // `form` is passed for its type and its value is not read. Counts run from the clear above, so
  // the second round's figures include the first's.
  const auto count = [&](std::size_t node, auto form) {
    std::size_t n = 0;
    for (const auto& event : net.actions_of<action::ResourceEvent>(node))
      n += std::holds_alternative<decltype(form)>(event.event);
    return n;
  };
  // All three advertisements are on the wire before the listener answers any of them.
  for (std::size_t sender = 1; sender <= 3; ++sender) {
    // Feeding without running the wire leaves the advertisements queued in sender order, which is
    // why the third is the one that finds too little room.
    net.feed(sender, event::SendResource{links[sender - 1], Frame(data), Frame()});
  }
  net.run();
  for (int i = 0; i < 10; ++i) net.advance(std::chrono::seconds(1));
  EXPECT_EQ(count(L, resource_event::Started{}), 2u);
  EXPECT_EQ(count(L, resource_event::Concluded{}), 2u);
  EXPECT_EQ(count(3, resource_event::Concluded{}), 0u) << "the third was refused";
  // The refused advertisement leaves neither a Started nor a Failed event at the listener.
  EXPECT_EQ(count(L, resource_event::Failed{}), 0u);

  // With room again, the listener takes the next advertisement; one larger than the whole bound never fits.
  net.feed(3, event::SendResource{links[2], Frame(data), Frame()});
  // 300,000 bytes exceed the bound of 250,160 even with nothing else held, so this one is refused
  // while sender 3's goes through.
  net.feed(1, event::SendResource{links[0], Frame(random_bytes(3 * data.size())), Frame()});
  net.run();
  for (int i = 0; i < 10; ++i) net.advance(std::chrono::seconds(1));
  EXPECT_EQ(count(L, resource_event::Started{}), 3u);
  const auto received = net.actions_of<action::ResourceEvent>(L);
  ASSERT_EQ(count(L, resource_event::Concluded{}), 3u);
  // Sender 3's resource is the last one the listener accepted, so its Concluded event is expected
  // at the end of the log.
  EXPECT_EQ(std::get<resource_event::Concluded>(received.back().event).data.to_bytes(), data);
  EXPECT_EQ(count(3, resource_event::Concluded{}), 1u);
  EXPECT_EQ(count(1, resource_event::Concluded{}), 1u) << "only its first resource";
}

}  // namespace
}  // namespace nimbor::gateway
