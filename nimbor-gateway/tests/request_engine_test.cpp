// Requests and responses between two engines wired back to back: round trips, the access policy, how long a
// request waits, and the packets a peer or an attacker on the wire could send instead.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "hex.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/request_forms.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::test {
namespace {

using namespace std::chrono_literals;
using namespace gateway;
using T = GatewayTesting;

constexpr InterfaceId kWire = 1;

Bytes bytes(std::string_view value) {
  return Bytes(value.begin(), value.end());
}
Frame frame_of(const Bytes& value) {
  return Frame(value);
}

// Node a asks and node b answers. A test feeds an event to one engine, lets run() carry the
// resulting frames across, and then reads the actions each node logged.
class RequestEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    a = net.add_node();
    b = net.add_node();
    net.connect(a, kWire, b, kWire);
    b_destination = net.engine(b).register_destination(DestinationName("dvntransport", {"remote", "management"}));
    // The announce must reach a before a link is opened, because that is how a hears of b's
    // destination. The logs are cleared at the end so that setup traffic does not enter a test's
    // counts.
    net.feed(b, event::AnnounceDestination{b_destination, Frame()});
    net.run();
    a_hash = identity_hash(net.identity_of(a).public_identity());
    net.clear_logs();
  }

  LinkId open_link(bool identify = true) {
    net.feed(a, event::OpenLink{b_destination});
    net.run();
    const auto events = net.actions_of<action::LinkEvent>(a);
    // An ASSERT cannot be used in a function that returns a value, so this only records the
    // failure. If the last event is not Established, std::get throws and the test ends there.
    EXPECT_FALSE(events.empty());
    const LinkId link = std::get<link_event::Established>(events.back().event).link;
    if (identify) {
      net.feed(a, event::IdentifyOnLink{link});
      net.run();
    }
    net.clear_logs();
    return link;
  }

  // The request a sends on the link; its frame is kept on the wire's side for replays.
  Hash16 send_request(const LinkId& link, std::string_view path, const Bytes& data,
                      std::chrono::seconds wait = kPendingRequestTime) {
    // Nothing is run here: the request is recorded at a but has not been delivered, so a test can
    // look at that state and must call run() itself.
    const auto actions = net.feed(a, event::SendRequest{link, bytes(path), frame_of(data), wait});
    EXPECT_EQ(actions.size(), 2u);
    // RequestSent comes before the Send that carries it. Using at() makes a missing action throw
    // instead of reading past the end.
    const Hash16 id = std::get<action::RequestSent>(actions.at(0)).request_id;
    last_request_frame = std::get<action::Send>(actions.at(1)).frame;
    return id;
  }
  void respond(const LinkId& link, const Hash16& id, const Bytes& data) {
    net.feed(b, event::SendResponse{link, id, frame_of(data)});
    net.run();
  }
  // Takes a time counted from the start and advances by what is still missing. If 2 s have already
  // passed, advance_to(30s) advances by 28 s.
  void advance_to(std::chrono::seconds after_start) {
    net.advance(after_start - (std::chrono::seconds(net.now().secs) - std::chrono::seconds(start.secs)));
  }

  BackToBack net;
  std::size_t a = 0, b = 0;
  DestinationHash b_destination;
  IdentityHash a_hash;
  // Reads net in its initialiser, so it must stay declared after net.
  Instant start = net.now();
  Frame last_request_frame;
};

TEST_F(RequestEngine, ARequestAndItsResponseTravelWithTheirIdsAndData) {
  const LinkId link = open_link();
  const Bytes data{0x91, 0xC2};
  const Hash16 id = send_request(link, "/status", data);
  EXPECT_EQ(id, truncated_packet_hash(last_request_frame)) << "the id is the hash of the packet as sent";
  // One byte opens the array, the path hash takes 18 (a 2-byte head and 16 of hash) and the data
  // 2, which leaves 9 for the timestamp.
  EXPECT_EQ(last_request_frame.size(), kH1HeaderLen + crypto::token_length(30)) << "a 30-byte plaintext";
  EXPECT_EQ(last_request_frame[kH1HeaderLen - 1], context::Request);
  // The request waits from the moment it is sent, before its frame has reached b.
  EXPECT_TRUE(T::request_pending(net.engine(a), link, id));
  net.run();

  const auto received = net.actions_of<action::RequestReceived>(b);
  ASSERT_EQ(received.size(), 1u);
  // b knows who asks only because open_link identified a on the link.
  EXPECT_EQ(received[0].remote, std::optional<IdentityHash>(a_hash));
  EXPECT_EQ(received[0].link, link);
  EXPECT_EQ(received[0].request_id, id);
  EXPECT_EQ(received[0].path_hash, truncated_hash(bytes("/status")));
  EXPECT_EQ(received[0].data, data);
  EXPECT_TRUE(net.actions_of<action::Send>(b).empty()) << "answering is up to the application";

  respond(link, id, from_hex("91 90"));
  const auto responses = net.actions_of<action::ResponseReceived>(a);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].link, link);
  EXPECT_EQ(responses[0].request_id, id);
  EXPECT_EQ(responses[0].data, from_hex("91 90"));
  EXPECT_FALSE(T::request_pending(net.engine(a), link, id));

  net.clear_logs();
  // The first response used up the waiting entry, so this one matches nothing at a.
  respond(link, id, from_hex("c0"));
  EXPECT_TRUE(net.actions_of<action::ResponseReceived>(a).empty()) << "a second response with the same id";
}

TEST_F(RequestEngine, AResponseMayCarryNoData) {
  const LinkId link = open_link();
  const Hash16 id = send_request(link, "command", {});
  net.run();
  respond(link, id, {});
  const auto responses = net.actions_of<action::ResponseReceived>(a);
  ASSERT_EQ(responses.size(), 1u);
  // Empty data still makes a delivered response, which is why the count is checked first.
  EXPECT_TRUE(responses[0].data.empty());
}

struct PolicyCase {
  std::string name;
  // A function of the requester's hash and not a ready policy, because the parameters are built
  // before SetUp has created node a.
  std::function<RequestPolicy(const IdentityHash& requester)> policy;
  bool identify;
  bool delivered;
};

class RequestAccess : public RequestEngine, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(RequestAccess, ThePolicyDecidesWhoIsServed) {
  T::set_request_policy(net.engine(b), GetParam().policy(a_hash));
  const LinkId link = open_link(GetParam().identify);
  send_request(link, "/path", from_hex("91 a5 74 61 62 6c 65"));
  net.run();
  const auto received = net.actions_of<action::RequestReceived>(b);
  ASSERT_EQ(received.size(), GetParam().delivered ? 1u : 0u);
  EXPECT_TRUE(net.actions_of<action::Send>(b).empty()) << "a refused request gets no answer";
  if (!received.empty()) {
    // An anonymous request that is served arrives with no remote identity, not with a placeholder
    // hash.
    EXPECT_EQ(received[0].remote.has_value(), GetParam().identify);
  }
}

IdentityHash someone_else() {
  IdentityHash::Array other;
  other.fill(0x5A);
  return IdentityHash(other);
}

// The case listed_but_anonymous has a's own hash on the list and is still refused: without
// identification b has no hash to look up. Only allow_all serves an anonymous requester.
INSTANTIATE_TEST_SUITE_P(
    Policy, RequestAccess,
    ::testing::Values(
        PolicyCase{"all_identified", [](const IdentityHash&) { return RequestPolicy::allow_all(); }, true, true},
        PolicyCase{"all_anonymous", [](const IdentityHash&) { return RequestPolicy::allow_all(); }, false, true},
        PolicyCase{"none_identified", [](const IdentityHash&) { return RequestPolicy::allow_none(); }, true, false},
        PolicyCase{"listed", [](const IdentityHash& id) { return RequestPolicy::allow_list({id}); }, true, true},
        PolicyCase{"listed_but_anonymous", [](const IdentityHash& id) { return RequestPolicy::allow_list({id}); },
                   false, false},
        PolicyCase{"not_listed", [](const IdentityHash&) { return RequestPolicy::allow_list({someone_else()}); }, true,
                   false}),
    [](const auto& tc) { return tc.param.name; });

struct WaitCase {
  std::string name;
  std::chrono::seconds wait;       // given with the request
  std::chrono::seconds answer_at;  // when the response is sent, after a tick at that time
  bool delivered;
};

class RequestWait : public RequestEngine, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(RequestWait, AResponseCountsOnlyWhileItsRequestWaits) {
  const LinkId link = open_link();
  const Hash16 id = send_request(link, "command", {0xC0}, GetParam().wait);
  net.run();
  // The request is delivered first, then time moves on and the engines tick, then b answers. An
  // expired entry is therefore already gone when the response arrives.
  advance_to(GetParam().answer_at);
  respond(link, id, {0xC3});
  EXPECT_EQ(net.actions_of<action::ResponseReceived>(a).size(), GetParam().delivered ? 1u : 0u);
}

// The end of the wait is exclusive: an answer at 29 s counts and one at 30 s does not. The 45 s
// case shows that a longer wait given with the request replaces the default, and the 1 s case that
// a shorter one does too.
INSTANTIATE_TEST_SUITE_P(Expiry, RequestWait,
                         ::testing::Values(WaitCase{"default_before_30s", kPendingRequestTime, 29s, true},
                                           WaitCase{"default_at_30s", kPendingRequestTime, 30s, false},
                                           WaitCase{"long_wait_after_45s", 120s, 45s, true},
                                           WaitCase{"long_wait_at_its_end", 120s, 120s, false},
                                           WaitCase{"short_wait", 1s, 1s, false}),
                         [](const auto& tc) { return tc.param.name; });

TEST_F(RequestEngine, AResponseBeforeTheExpiringTickStillCounts) {
  const LinkId link = open_link();
  const Hash16 id = send_request(link, "command", {0xC0});
  net.run();
  // The clock of the engine moves only with a tick: 31 s of silence change nothing until one comes.
  net.feed(b, event::Tick{start.plus_secs(31)});
  // The tick above went to b alone. The waiting entry is held by a, whose clock has not moved, so
  // the response is still matched.
  respond(link, id, {0xC3});
  EXPECT_EQ(net.actions_of<action::ResponseReceived>(a).size(), 1u);
}

TEST_F(RequestEngine, AReplayedRequestPacketIsServedOnce) {
  const LinkId link = open_link();
  send_request(link, "command", from_hex("95 c4 02 6c 73 c0 c0 c0 c0"));
  net.run();
  // Feeding the saved frame straight into b repeats the delivered packet byte for byte. The count
  // of one below includes the original delivery.
  net.feed(b, event::InboundFrame{kWire, last_request_frame});
  net.feed(b, event::InboundFrame{kWire, last_request_frame});
  EXPECT_EQ(net.actions_of<action::RequestReceived>(b).size(), 1u);

  // The same request sent again by its sender is a new packet with a new id, and is served.
  send_request(link, "command", from_hex("95 c4 02 6c 73 c0 c0 c0 c0"));
  net.run();
  // The log was not cleared, so 2 is the original request plus the new one, with neither replay
  // among them.
  EXPECT_EQ(net.actions_of<action::RequestReceived>(b).size(), 2u);
}

TEST_F(RequestEngine, AResponseCountsOnlyOnTheLinkItsRequestWentOutOn) {
  const LinkId first = open_link();
  const LinkId second = open_link();
  ASSERT_NE(first, second);
  const Hash16 id = send_request(first, "/status", {0xC2});
  net.run();
  // The id is right but the link is not. Waiting requests are matched by link and id together, so
  // this answer neither completes the request nor removes it.
  respond(second, id, {0x90});
  EXPECT_TRUE(net.actions_of<action::ResponseReceived>(a).empty());
  EXPECT_TRUE(T::request_pending(net.engine(a), first, id)) << "the wrong link's answer leaves it waiting";
  respond(first, id, {0x90});
  const auto responses = net.actions_of<action::ResponseReceived>(a);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].link, first);
}

TEST_F(RequestEngine, ClosingALinkTakesItsWaitingRequestsWithIt) {
  const LinkId link = open_link();
  const Hash16 id = send_request(link, "/status", {0xC2});
  net.run();
  ASSERT_TRUE(T::request_pending(net.engine(a), link, id));
  net.feed(a, event::CloseLink{link});
  net.run();
  EXPECT_FALSE(T::request_pending(net.engine(a), link, id));
  // Even if b tries to answer after the close, a has no entry left that the response could match.
  respond(link, id, {0x90});
  EXPECT_TRUE(net.actions_of<action::ResponseReceived>(a).empty());
}

TEST_F(RequestEngine, NothingIsSentOrRecordedWithoutAnActiveLink) {
  const LinkId unknown(std::array<std::uint8_t, 16>{7});
  EXPECT_TRUE(net.feed(a, event::SendRequest{unknown, bytes("/status"), Frame()}).empty());
  EXPECT_TRUE(net.feed(a, event::SendResponse{unknown, Hash16{}, Frame()}).empty());

  // A link still in its handshake: the request is refused before anything is recorded.
  net.set_faults([](std::size_t, const Frame&) { return Fate::Drop; });
  // With each frame dropped the handshake cannot finish, so the link stays pending. No Established
  // event will name it, which is why its id is derived from the link request frame.
  net.feed(a, event::OpenLink{b_destination});
  const LinkId pending = link_id_from_request(net.actions_of<action::Send>(a).back().frame);
  EXPECT_TRUE(net.feed(a, event::SendRequest{pending, bytes("/status"), Frame()}).empty());
  // Guards the count below: the link must be known to a, or a count of 0 would prove nothing about
  // the refusal.
  ASSERT_NE(T::link(net.engine(a), pending), nullptr);
  EXPECT_EQ(T::pending_request_count(net.engine(a), pending), 0u);
}

struct Malformed {
  std::string name;
  // Decides whether a reads the plaintext as a request or as a response.
  std::uint8_t context;
  Bytes plaintext;
};

class MalformedPayloads : public RequestEngine, public ::testing::WithParamInterface<Malformed> {};

// Sent with the right link key, so only the payload's own form decides.
TEST_P(MalformedPayloads, AreDroppedWithoutAnAction) {
  const LinkId link = open_link();
  // Leaves a real request waiting at a, so the response cases can show that a malformed answer
  // does not disturb it.
  const Hash16 id = send_request(link, "/status", {0xC2});
  net.clear_logs();
  // LinkSend lets b send a hand-made payload under a chosen context instead of one written by
  // SendRequest or SendResponse. The receiver under test is a, so only its log is checked; b may
  // log the request that run() delivers.
  net.feed(b, event::LinkSend{GetParam().context, link, frame_of(GetParam().plaintext)});
  net.run();
  EXPECT_TRUE(net.node(a).log.empty()) << "neither an action nor an answer";
  if (GetParam().context == context::Response) {
    EXPECT_TRUE(T::request_pending(net.engine(a), link, id));
  }
}

// Joins a hex head to id bytes known only at run time. A head of "92 c410" and a 16-byte id give
// 19 bytes: a two-element array cut off after its id.
Bytes response_with(const std::string& head, const Bytes& id) {
  Bytes out = from_hex(head);
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

// The payloads are MessagePack. Some break the expected form, such as c0 (nil) as the timestamp,
// c40f announcing a 15-byte hash, or 91 for a one-element response. The case c5ffff declares
// 65'535 bytes with 2 present, so a length must be checked against what remains. The array32 head
// dd is valid MessagePack but not an accepted form.
INSTANTIATE_TEST_SUITE_P(
    Drop, MalformedPayloads,
    ::testing::Values(
        Malformed{"request_array32", context::Request,
                  from_hex("dd00000003 00 c410 00112233445566778899aabbccddeeff c0")},
        Malformed{"request_nil_timestamp", context::Request, from_hex("93 c0 c410 00112233445566778899aabbccddeeff")},
        Malformed{"request_short_hash", context::Request, from_hex("93 00 c40f 112233445566778899aabbccddeeff")},
        Malformed{"request_empty", context::Request, {}},
        Malformed{"request_huge_declared_hash", context::Request, from_hex("93 00 c5ffff 0011")},
        Malformed{"response_unknown_id", context::Response, response_with("92 c410", Bytes(16, 0x77))},
        Malformed{"response_one_element", context::Response, response_with("91 c410", Bytes(16, 0x77))},
        Malformed{"response_not_an_array", context::Response, from_hex("c3")}),
    [](const auto& tc) { return tc.param.name; });

TEST_F(RequestEngine, TheReceiveSideTakesEveryFormASenderMayWrite) {
  const LinkId link = open_link();
  // A four-element array with a 32-bit float timestamp and the hash written as a 16-byte string
  // (b0). The data is the whole rest after the hash, so the extra fourth element is handed over
  // with it as c2 c3.
  const Bytes request = from_hex("94 ca 00000000 b0 00112233445566778899aabbccddeeff c2 c3");
  net.feed(a, event::LinkSend{context::Request, link, frame_of(request)});
  net.run();
  const auto received = net.actions_of<action::RequestReceived>(b);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, from_hex("c2 c3"));

  const Hash16 id = send_request(link, "/status", {0xC2});
  net.run();
  // The same response in wider heads: dc0002 is a two-element array with a 16-bit count, and
  // da0010 a string with a 16-bit length of 16.
  net.feed(b, event::LinkSend{context::Response, link,
                              frame_of(response_with("dc0002 da0010", Bytes(id.begin(), id.end())))});
  net.run();
  EXPECT_EQ(net.actions_of<action::ResponseReceived>(a).size(), 1u);
}

TEST_F(RequestEngine, AnUndecryptableRequestStillCountsAsLinkActivity) {
  const LinkId link = open_link();
  // Moves b's clock to 100 s, so activity noted for the next frame can be told apart from that of
  // the handshake.
  net.feed(b, event::Tick{start.plus_secs(100)});
  // The header is well formed and names a live link, but the 80 bytes of 0x01 were not encrypted
  // with its key, so only decryption fails.
  Bytes garbage = build_packet(link.bytes(), DestinationType::Link, PacketType::Data, context::Request, Bytes(80, 1));
  net.feed(b, event::InboundFrame{kWire, Frame(std::move(garbage))});
  EXPECT_TRUE(net.actions_of<action::RequestReceived>(b).empty());
  // The link's inbound time moves to b's current tick although no request was delivered, so it
  // does not depend on the payload being readable.
  EXPECT_EQ(T::link(net.engine(b), link)->last_inbound, start.plus_secs(100));
}

}  // namespace
}  // namespace nimbor::test
