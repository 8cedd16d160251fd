// Two engines on one cable under a virtual clock: announces, paths, data and proofs, with a wire that loses,
// repeats and reorders frames.
#include "support/back_to_back.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nimbor/gateway/gateway_testing.hpp"

namespace nimbor::gateway {
namespace {

using test::BackToBack;
using test::Fate;
using T = GatewayTesting;

const DestinationName kService{"copy", {"receive"}};
// These are node indices in the order Pair adds the nodes, so A has to be added first.
constexpr std::size_t A = 0;
constexpr std::size_t B = 1;

// A and B joined through interface 1 on each side, with B proving every packet for its service.
// Announce before sending: A learns the path from the announce, and without it send() puts no data
// on the wire and leaves no receipt.
struct Pair {
  Pair() {
    net.add_node();
    net.add_node();
    net.connect(A, 1, B, 1);
    service = net.engine(B).register_destination(kService);
    T::prove_all(net.engine(B), service);
  }
  void announce_service(Bytes app_data = {}) {
    // feed() only hands the event to the engine; the resulting frames travel during run().
    net.feed(B, event::AnnounceDestination{service, Frame(std::move(app_data))});
    net.run();
  }
  void send(Bytes payload) {
    net.feed(A, event::SendData{0, service.bytes(), Frame(std::move(payload))});
    net.run();
  }
  BackToBack net;
  DestinationHash service;
};

TEST(BackToBack, AnnouncePathDataProof) {
  Pair p;
  p.announce_service(Bytes{0x61});
  const auto learned = p.net.actions_of<action::PathLearned>(A);
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].destination, p.service);
  // A neighbour on the same cable counts as 0 hops, as no relay lies between.
  EXPECT_EQ(learned[0].hops, 0);
  const auto announces = p.net.actions_of<action::AnnounceReceived>(A);
  ASSERT_EQ(announces.size(), 1u);
  EXPECT_EQ(announces[0].app_data.to_bytes(), Bytes{0x61});

  p.send(Bytes{1, 2, 3});
  const auto data = p.net.actions_of<action::DataReceived>(B);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].plaintext, (Bytes{1, 2, 3}));
  const auto proofs = p.net.actions_of<action::ProofReceived>(A);
  ASSERT_EQ(proofs.size(), 1u);
  EXPECT_EQ(proofs[0].destination, p.service);
  // The proof used up the receipt that sending the data had opened.
  EXPECT_EQ(T::receipt_count(p.net.engine(A)), 0u);
}

TEST(BackToBack, PathRequestBringsTheAnnounce) {
  Pair p;
  // B's broadcast is lost; A asks, and the answer carries B's last app data.
  p.net.set_faults([](std::size_t n, const Frame&) { return n == 0 ? Fate::Drop : Fate::Deliver; });
  p.announce_service(Bytes{0x33});
  ASSERT_TRUE(p.net.actions_of<action::AnnounceReceived>(A).empty());
  p.net.feed(A, event::RequestPath{p.service});
  p.net.run();
  const auto announces = p.net.actions_of<action::AnnounceReceived>(A);
  ASSERT_EQ(announces.size(), 1u);
  EXPECT_EQ(announces[0].app_data.to_bytes(), Bytes{0x33});
  // The answer to a request has to teach A the path just as a broadcast would; the data and proof
  // below confirm that it is usable.
  EXPECT_NE(T::path(p.net.engine(A), p.service), nullptr);
  p.send(Bytes{9});
  EXPECT_EQ(p.net.actions_of<action::ProofReceived>(A).size(), 1u);
}

TEST(BackToBack, DataGoesThroughTheAnnouncedRatchet) {
  Pair p;
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x17);
  T::add_local_ratchet(p.net.engine(B), p.service, RatchetSecret{crypto::X25519Secret(secret), p.net.now()}, true);
  p.announce_service();
  // A took the ratchet's public key from the announce, so the announce has to come after the
  // ratchet is added at B.
  ASSERT_NE(T::remote_ratchet(p.net.engine(A), p.service), nullptr);
  EXPECT_EQ(*T::remote_ratchet(p.net.engine(A), p.service), crypto::x25519_public_key(secret));

  p.net.feed(A, event::SendData{0, p.service.bytes(), Frame(Bytes{4, 4})});
  // Read before run(), while the frame is still undelivered. A has sent nothing earlier in this
  // test, so its log holds just the data packet.
  const auto sends = p.net.actions_of<action::Send>(A);
  ASSERT_EQ(sends.size(), 1u);
  // Sealed to the ratchet, not to B's identity key.
  EXPECT_FALSE(identity_decrypt(p.net.identity_of(B), sends[0].frame.view().subspan(kH1HeaderLen), {}));
  p.net.run();
  const auto data = p.net.actions_of<action::DataReceived>(B);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].plaintext, (Bytes{4, 4}));
  EXPECT_EQ(p.net.actions_of<action::ProofReceived>(A).size(), 1u);
}

// How the wire treats the n-th frame it carries: 0 is B's announce, 1 is A's data, 2 is B's proof.
struct WireCase {
  std::string name;
  // A null plan leaves the wire undisturbed.
  BackToBack::FaultPlan plan;
  bool reverse;
  // The counts are those expected right after the exchange, before the clock moves; receipts_left
  // is what A still waits for.
  std::size_t data_at_b;
  std::size_t proofs_at_a;
  std::size_t receipts_left;
};

class LossyWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(LossyWire, ExchangeDegradesAsExpected) {
  const WireCase& c = GetParam();
  Pair p;
  // Set before the announce, since the announce is already frame 0 of the plan.
  p.net.set_faults(c.plan);
  p.net.set_reorder(c.reverse);
  p.announce_service();
  p.send(Bytes{7});
  EXPECT_EQ(p.net.actions_of<action::DataReceived>(B).size(), c.data_at_b);
  EXPECT_EQ(p.net.actions_of<action::ProofReceived>(A).size(), c.proofs_at_a);
  // A receipt stays open only if A sent data and no proof came back. A lost announce leaves none,
  // because without a path A never sends.
  EXPECT_EQ(T::receipt_count(p.net.engine(A)), c.receipts_left);
  // Whatever happened, every receipt is gone 15 s later.
  p.net.advance(std::chrono::seconds(15));
  EXPECT_EQ(T::receipt_count(p.net.engine(A)), 0u);
}

// Captures by value, because the returned plan outlives this call's parameters.
auto fate_at(std::size_t which, Fate fate) {
  return [which, fate](std::size_t n, const Frame&) { return n == which ? fate : Fate::Deliver; };
}

// Losing the data or losing the proof looks the same to A, one open receipt and no proof; only the
// delivery count at B, 0 against 1, tells them apart. A repeated announce changes nothing in the
// counts.
INSTANTIATE_TEST_SUITE_P(
    Wire, LossyWire,
    ::testing::Values(WireCase{"clean", nullptr, false, 1, 1, 0},
                      WireCase{"announce_lost", fate_at(0, Fate::Drop), false, 0, 0, 0},
                      WireCase{"data_lost", fate_at(1, Fate::Drop), false, 0, 0, 1},
                      WireCase{"proof_lost", fate_at(2, Fate::Drop), false, 1, 0, 1},
                      // A repeated packet is delivered and proven twice; the second proof finds no receipt.
                      WireCase{"data_repeated", fate_at(1, Fate::Duplicate), false, 2, 1, 0},
                      WireCase{"announce_repeated", fate_at(0, Fate::Duplicate), false, 1, 1, 0},
                      WireCase{"everything_repeated_and_reordered",
                               [](std::size_t, const Frame&) { return Fate::Duplicate; }, true, 2, 1, 0}),
    [](const auto& tc) { return tc.param.name; });

TEST(BackToBack, ProofAfterTheReceiptExpiredIsIgnored) {
  Pair p;
  p.announce_service();
  // Hold B's proof back until A's receipt has expired.
  std::vector<Frame> held;
  // Frame 2 is the proof, after the announce and the data. It is stored and then dropped, so A
  // stays without it until the test feeds it in by hand.
  p.net.set_faults([&](std::size_t n, const Frame& frame) {
    if (n == 2) held.push_back(frame);
    return n == 2 ? Fate::Drop : Fate::Deliver;
  });
  p.send(Bytes{1});
  ASSERT_EQ(held.size(), 1u);
  // One millisecond short of the limit the receipt must survive. The next step makes its age
  // exactly 15 s, which already expires it because the tick compares with >=.
  p.net.advance(std::chrono::milliseconds(14'999));
  EXPECT_EQ(T::receipt_count(p.net.engine(A)), 1u);
  p.net.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(T::receipt_count(p.net.engine(A)), 0u);
  // Feeding the frame straight into A bypasses the wire and its fault plan. With no receipt left
  // to match, the proof causes no action at all.
  EXPECT_TRUE(p.net.feed(A, event::InboundFrame{1, held[0]}).empty());
}

TEST(BackToBack, ThreeEnginesLearnEachOtherThroughTheirOwnCables) {
  BackToBack net;
  for (int i = 0; i < 3; ++i) net.add_node();
  // Engine 0 sits in the middle: its interface 1 leads to engine 1 and its interface 2 to engine
  // 2, which is why the path learned below must point at interface 2.
  net.connect(0, 1, 1, 1);
  net.connect(0, 2, 2, 1);
  const DestinationHash far = net.engine(2).register_destination(kService);
  net.feed(2, event::AnnounceDestination{far, Frame()});
  net.run();
  ASSERT_NE(T::path(net.engine(0), far), nullptr);
  EXPECT_EQ(T::path(net.engine(0), far)->interface, 2u);
  // No relaying: the engine in the middle does not pass the announce on.
  EXPECT_EQ(T::path(net.engine(1), far), nullptr);
}

}  // namespace
}  // namespace nimbor::gateway
