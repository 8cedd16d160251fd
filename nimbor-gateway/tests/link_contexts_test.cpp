// Every context of a link DATA packet reaches its handler, and each only after the link's activity is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/link.hpp"
#include "nimbor/gateway/overloaded.hpp"
#include "nimbor/gateway/request_forms.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::gateway {
namespace {

using namespace std::chrono_literals;
using test::BackToBack;
using test::Fate;
using T = GatewayTesting;

// Indices of the two nodes in the network: A opens the link and sends the packet under test.
constexpr std::size_t A = 0;
// B owns the service, answers the link request and is the node whose actions are checked.
constexpr std::size_t B = 1;

// The kinds of actions, in order, as one line.
std::string kinds(const std::vector<Action>& actions) {
  // Visits each action and joins the names with commas, so an empty list gives an empty string,
  // which is what the dropped contexts expect.
  std::string out;
  for (const Action& action : actions) {
    if (!out.empty()) out += ",";
    // Actions without a name of their own become "other", so an unexpected one still shows in the
    // comparison. The inner visit over link events has no such fallback, and a new event type
    // would stop the build until it is named.
    out += std::visit(overloaded{
                          [](const action::LinkEvent& e) -> std::string {
                            return std::visit(overloaded{
                                                  [](const link_event::Established&) { return "Established"; },
                                                  [](const link_event::Data&) { return "Data"; },
                                                  [](const link_event::Identified&) { return "Identified"; },
                                                  [](const link_event::Closed&) { return "Closed"; },
                                              },
                                              e.event);
                          },
                          [](const action::PipeData&) -> std::string { return "PipeData"; },
                          [](const action::RequestReceived&) -> std::string { return "RequestReceived"; },
                          [](const action::StreamData&) -> std::string { return "StreamData"; },
                          [](const action::Send&) -> std::string { return "Send"; },
                          [](const auto&) -> std::string { return "other"; },
                      },
                      action);
  }
  return out;
}

// One row of the table: a context byte, a way to build the plaintext sent under it, and the
// outcome expected at the responder. The plaintext is a function because the link id exists only
// once the link has been opened.
struct ContextCase {
  std::string name;
  std::uint8_t context;
  // The plaintext the initiator sends under that context.
  std::function<Bytes(const LinkId&, const Identity& initiator)> plaintext;
  std::string expected;    // what the responder reports
  std::size_t frames = 1;  // carried by the wire: the packet, and what the responder answers

  // Lets the test framework print a failing case by its name instead of dumping the bytes of the
  // struct.
  friend void PrintTo(const ContextCase& c, std::ostream* out) { *out << c.name; }
};

// Filler for contexts whose handler does not need a particular form, or which are dropped. It has
// the signature of a plaintext builder so that it can stand in the table directly.
Bytes some_bytes(const LinkId&, const Identity&) {
  return Bytes{'l', 'i', 'n', 'k'};
}

class LinkContext : public ::testing::TestWithParam<ContextCase> {};

// The responder's link is left in its handshake (the round-trip-time packet is lost) so that a late one can
// still complete it; it decrypts everything already.
TEST_P(LinkContext, ReachesItsHandlerAfterTheActivityIsCounted) {
  BackToBack net;
  net.add_node();
  net.add_node();
  // Joins interface 1 of each node, the only connection between them.
  net.connect(A, 1, B, 1);
  const DestinationHash service = net.engine(B).register_destination(DestinationName("pipe", {"stream"}));
  // The announce has to reach A before it opens the link, since A learns the service's key and
  // path from it.
  net.feed(B, event::AnnounceDestination{service, Frame()});
  net.run();
  net.set_faults([](std::size_t, const Frame& frame) {
    // The context is the last byte of the header. Dropping this one kind of packet lets the
    // request and its answer through but keeps B from completing the handshake.
    return frame[kH1HeaderLen - 1] == context::LinkRtt ? Fate::Drop : Fate::Deliver;
  });
  net.feed(A, event::OpenLink{service});
  net.run();
  // Faults must be lifted before the packet under test is sent, or the round-trip-time case would
  // lose its own packet.
  net.set_faults(nullptr);
  // A has sent nothing before opening the link, so its first Send is the link request, and the id
  // is derived from that frame.
  const LinkId link = link_id_from_request(net.actions_of<action::Send>(A).at(0).frame);
  ASSERT_EQ(T::link(net.engine(B), link)->state, LinkState::Handshake);

  const Instant later = net.now().plus_secs(30);
  // Only B's clock moves, by 30 seconds. The activity time left by the handshake is therefore
  // older than the value expected at the end.
  net.feed(B, event::Tick{later});
  // Clears the actions recorded while the link was set up, so that the log compared below covers
  // this packet alone.
  net.clear_logs();
  const ContextCase& c = GetParam();
  net.feed(A, event::LinkSend{c.context, link, Frame(c.plaintext(link, net.identity_of(A)))});
  // Delivers frames until the network is quiet and returns how many were carried. A count of one
  // means that B sent nothing back.
  ASSERT_EQ(net.run(), c.frames);

  EXPECT_EQ(kinds(net.node(B).log), c.expected);
  // The activity is counted even when the context is dropped and no action results.
  EXPECT_EQ(T::link(net.engine(B), link)->last_inbound, later);
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, LinkContext,
    ::testing::Values(ContextCase{"plain_data", 0x42, some_bytes, "Data"},
                      ContextCase{"resource_proof_as_data", context::ResourceProof, some_bytes, "Data"},
                      ContextCase{"pipe", context::Pipe, some_bytes, "PipeData"},
                      ContextCase{"identification", context::LinkIdentify,
                                  [](const LinkId& link, const Identity& initiator) {
                                    // Identification depends on both the link and the sender, so
                                    // it is built from this link's id and A's identity.
                                    return identification_plaintext(link, initiator);
                                  },
                                  "Identified"},
                      ContextCase{"round_trip_time", context::LinkRtt,
                                  [](const LinkId&, const Identity&) {
                                    // The late round-trip time, here 250 ms, completes B's waiting
                                    // handshake, which is why the case expects Established.
                                    const auto rtt = rtt_plaintext(250ms);
                                    return Bytes(rtt.begin(), rtt.end());
                                  },
                                  "Established"},
                      ContextCase{"keepalive", context::Keepalive, some_bytes, ""},
                      ContextCase{"request", context::Request,
                                  [](const LinkId&, const Identity&) {
                                    return request_payload(Bytes{'/', 'p', 'a', 't', 'h'}, Bytes{0xC0});
                                  },
                                  "RequestReceived"},
                      // A response to nothing this link sent.
                      ContextCase{"response", context::Response,
                                  [](const LinkId&, const Identity&) { return response_payload(Hash16{}, Bytes{}); },
                                  ""},
                      // Contexts whose services are not plugged in: dropped.
                      ContextCase{"resource_part", context::ResourcePart, some_bytes, ""},
                      ContextCase{"resource_advertisement", context::ResourceAdvertisement, some_bytes, ""},
                      ContextCase{"resource_request", context::ResourceRequest, some_bytes, ""},
                      ContextCase{"hashmap_update", context::HashmapUpdate, some_bytes, ""},
                      // Stream data, then the packet's proof.
                      ContextCase{"channel", context::Channel,
                                  [](const LinkId&, const Identity&) {
                                    // B answers channel data with a proof, which travels back to
                                    // A. The case therefore expects two frames, where the others
                                    // leave the default of one.
                                    return encode_envelope(kStreamDataType, 0, Bytes{0x80, 0x00, 'x'});
                                  },
                                  "StreamData,Send", 2}),
    [](const auto& tc) { return tc.param.name; });

}  // namespace
}  // namespace nimbor::gateway
