// Channels between two engines wired back to back: stream writes arrive whole and in order whatever the wire
// does, every channel packet that decrypts is proved, compressed pieces are bounded, sends on a link that cannot
// carry them use no sequence number, and a channel goes with its link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/gateway/link.hpp"
#include "nimbor/gateway/parallel.hpp"
#include "support/back_to_back.hpp"

namespace nimbor::test {
namespace {

using namespace std::chrono_literals;
using namespace gateway;
using T = GatewayTesting;

// Sends stream data from one engine to another over a simulated wire that can reorder, repeat or
// lose frames, then checks what the receiver delivered, held back and answered. A test calls
// connect, then open_link, and sets its faults after that unless the handshake itself is to be
// disturbed. From then on it feeds ChannelSend and lets the wire run, or seals an envelope by hand
// and gives it straight to the receiver. Results come from the action logs that net gathers until
// clear_logs, and from the channel state that GatewayTesting exposes.
constexpr InterfaceId kWire = 1;

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// 1792 + 1 = 1793, which is 1 modulo 256. A piece that is lost, repeated or out of place therefore
// shows up in the comparison.
Bytes counting(std::size_t size) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

// The low two bits of a frame's first byte are its packet type. The length test stands before the
// comparison so that the 32 hash bytes read after the header are known to be there; the other 64
// bytes of the payload are not examined.
bool is_proof_of(const Frame& sent, const Frame& received) {
  if ((sent[0] & 0x03) != static_cast<std::uint8_t>(PacketType::Proof)) return false;
  const Hash32 hash = packet_hash(received);
  return sent.size() == kH1HeaderLen + 96 && std::equal(hash.begin(), hash.end(), sent.data() + kH1HeaderLen);
}

class ChannelEngine : public ::testing::Test {
 protected:
  // Both sides' interfaces carry `mtu`, so the link does too.
  void connect(std::uint32_t mtu = kDefaultInterfaceMtu) {
    a = net.add_node();
    b = net.add_node();
    net.connect(a, kWire, b, kWire);
    T::set_interface_mtu(net.engine(a), kWire, mtu);
    T::set_interface_mtu(net.engine(b), kWire, mtu);
    destination = net.engine(b).register_destination(DestinationName("pipe", {"stream"}));
    // The announcement has to be carried to a before a test opens a link to the destination.
    net.feed(b, event::AnnounceDestination{destination, Frame()});
    net.run();
  }

  LinkId open_link() {
    net.feed(a, event::OpenLink{destination});
    net.run();
    // value() throws when the handshake did not finish, which ends the test here instead of
    // letting it go on with a meaningless id.
    const LinkId id = established(a).value();
    // The handshake leaves a proof in b's log, and proofs_sent would count it along with the
    // channel's proofs.
    net.clear_logs();
    return id;
  }

  std::optional<LinkId> established(std::size_t node) const {
    for (const auto& event : net.actions_of<action::LinkEvent>(node)) {
      if (const auto* up = std::get_if<link_event::Established>(&event.event)) return up->link;
    }
    return std::nullopt;
  }

  // A channel packet on `link` as `from` would send it, holding `envelope`.
  Frame sealed(std::size_t from, const LinkId& link, ByteView envelope) {
    // Seals through link_send and so goes round the channel of `from`, whose next sequence number
    // does not move. A test that mixes this with ChannelSend has to set that number itself. The
    // link must exist, since its pointer is dereferenced unchecked.
    return Frame(
        link_send(*T::link(net.engine(from), link), envelope, context::Channel, *net.node(from).random).value());
  }

  // The stream data that node `to` delivered, joined, with the number of pieces and where eof was set.
  struct Received {
    Bytes data;
    std::size_t pieces = 0;
    std::vector<std::size_t> eof_at;
  };
  Received received(std::size_t to) const {
    Received out;
    for (const auto& piece : net.actions_of<action::StreamData>(to)) {
      out.data.insert(out.data.end(), piece.data.begin(), piece.data.end());
      // Recorded before the count goes up, so the positions start at zero: the last of 41 pieces
      // is 40.
      if (piece.end_of_stream) out.eof_at.push_back(out.pieces);
      ++out.pieces;
    }
    return out;
  }

  void drop_next_frame() {
    // The flag lives inside the lambda: exchange returns false for the first frame, which is
    // dropped, and true from then on. The first frame in either direction is taken, so call this
    // just before the send that should suffer.
    net.set_faults([dropped = false](std::size_t, const Frame&) mutable {
      return std::exchange(dropped, true) ? Fate::Deliver : Fate::Drop;
    });
  }

  std::size_t proofs_sent(std::size_t node) const {
    std::size_t count = 0;
    for (const auto& send : net.actions_of<action::Send>(node)) {
      // Counts by packet type alone, whatever was proved, over the log since it was last cleared.
      count += (send.frame[0] & 0x03) == static_cast<std::uint8_t>(PacketType::Proof);
    }
    return count;
  }

  BackToBack net;
  std::size_t a = 0, b = 0;
  DestinationHash destination;
};

// One behaviour of the wire. received_per_envelope is how often each frame reaches the receiver,
// and so how many proofs one envelope must bring.
struct WireCase {
  std::string name;
  bool reorder;
  Fate fate;
  std::size_t received_per_envelope;
};

class ChannelOverTheWire : public ChannelEngine, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ChannelOverTheWire, AWriteArrivesWholeAndInOrderAndEveryPacketIsProved) {
  const WireCase& c = GetParam();
  connect(100);  // 56 data bytes per piece
  const LinkId link = open_link();
  net.set_reorder(c.reorder);
  net.set_faults([&](std::size_t, const Frame&) { return c.fate; });

  // 40 full pieces and one of 3 bytes, 2243 bytes in all, so that both a full and a short last
  // piece are covered.
  const Bytes data = counting(56 * 40 + 3);
  const auto sent = net.feed(a, event::ChannelSend{9, link, Frame(data)});
  ASSERT_EQ(sent.size(), 41u);
  net.run(100'000);

  const Received got = received(b);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.pieces, 41u);
  // End of stream is set once, on the last piece, even when that piece arrived first.
  EXPECT_EQ(got.eof_at, std::vector<std::size_t>{40});
  for (const auto& piece : net.actions_of<action::StreamData>(b)) {
    EXPECT_EQ(piece.stream, 9);
    EXPECT_EQ(piece.link, link);
  }
  // A repeated envelope is proved again but not delivered again: 82 proofs for 41 pieces when
  // frames come twice.
  EXPECT_EQ(proofs_sent(b), 41 * c.received_per_envelope);
  EXPECT_TRUE(T::channel(net.engine(b), link)->pending.empty());
  EXPECT_EQ(T::channel_held_bytes(net.engine(b)), 0u);
}

// The name of each case becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wires, ChannelOverTheWire,
                         ::testing::Values(WireCase{"in_order", false, Fate::Deliver, 1},
                                           WireCase{"newest_first", true, Fate::Deliver, 1},
                                           WireCase{"every_frame_twice", false, Fate::Duplicate, 2},
                                           WireCase{"twice_and_newest_first", true, Fate::Duplicate, 2}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(ChannelEngine, SequenceNumbersWrapPast65535OverTheWire) {
  // An MTU of 45 leaves one byte because a frame carries 44 bytes besides its data, just as 100
  // leaves 56. One byte per piece gives 100 sequence numbers from little data.
  connect(45);  // one data byte per piece
  const LinkId link = open_link();
  // The arguments are the next number to send and the next to receive, so b's second must match
  // a's first. Otherwise b would wait for number 0.
  T::start_channel_at(net.engine(a), link, 65'500, 0);
  T::start_channel_at(net.engine(b), link, 0, 65'500);
  net.set_reorder(true);  // the last piece arrives first: all but the first wait across the wrap
  const Bytes data = counting(100);
  net.feed(a, event::ChannelSend{1, link, Frame(data)});
  net.run();
  EXPECT_EQ(received(b).data, data);
  // The 100 pieces use 65500 to 65535, which is 36 numbers, and then 0 to 63, so both sides stand
  // at 64.
  EXPECT_EQ(T::channel(net.engine(a), link)->next_send, 64);
  EXPECT_EQ(T::channel(net.engine(b), link)->next_receive, 64);
}

TEST_F(ChannelEngine, ALostEnvelopeHoldsBackWhatFollowsAndEachPacketIsStillProved) {
  connect(100);
  const LinkId link = open_link();
  // Set after the link is open, so the frame lost is the envelope with number 0 and not part of
  // the handshake.
  drop_next_frame();
  net.feed(a, event::ChannelSend{1, link, Frame(counting(56 * 4))});
  net.run();
  EXPECT_TRUE(net.actions_of<action::StreamData>(b).empty());
  EXPECT_EQ(T::channel(net.engine(b), link)->pending.size(), 3u);
  // The held bytes count the stream header of each waiting piece as well as its 56 data bytes.
  EXPECT_EQ(T::channel_held_bytes(net.engine(b)), 3u * (56 + kStreamHeaderLen));
  EXPECT_EQ(proofs_sent(b), 3u);
}

TEST_F(ChannelEngine, InjectedEnvelopes) {
  connect();
  const LinkId link = open_link();
  // Feeds one sealed envelope to b and returns the stream data b has delivered since the link
  // opened, not just what this envelope caused. A skipped envelope therefore shows as an unchanged
  // count.
  const auto inject = [&](ByteView envelope) {
    const Frame frame = sealed(a, link, envelope);
    const auto actions = net.feed(b, event::InboundFrame{kWire, frame});
    // Whatever the envelope held, the packet decrypted and gets its proof, last.
    EXPECT_FALSE(actions.empty());
    if (!actions.empty()) {
      const auto* proof = std::get_if<action::Send>(&actions.back());
      EXPECT_TRUE(proof && is_proof_of(proof->frame, frame));
    }
    return net.actions_of<action::StreamData>(b);
  };
  // The header is two bytes, high byte first. 0x8000 marks the end of the stream, 0x4000 marks
  // compressed data, and the low bits are the stream number: 0x4000 | 5 is sent as 0x40 0x05.
  const auto stream = [](std::uint16_t header, ByteView data) {
    Bytes payload(kStreamHeaderLen + data.size());
    payload[0] = static_cast<std::uint8_t>(header >> 8);
    payload[1] = static_cast<std::uint8_t>(header);
    std::copy(data.begin(), data.end(), payload.begin() + kStreamHeaderLen);
    return payload;
  };
  // A run of one letter shrinks enough for kMaxStreamPiece + 1 bytes to fit in one packet, so the
  // limit is tested on the expanded size.
  const auto squeezed = [](std::size_t size) {
    return bzip2::compress(Bytes(size, 'z'), std::numeric_limits<std::size_t>::max(), sequential_runner()).value();
  };

  // Far outside the window: nothing delivered, still proved.
  EXPECT_TRUE(inject(encode_envelope(kStreamDataType, 300, stream(0, Bytes{1}))).empty());
  // Another message type uses its number without a delivery.
  EXPECT_TRUE(inject(encode_envelope(0x0101, 0, Bytes{1, 2, 3})).empty());
  // Compressed, expanding to exactly the limit: delivered expanded.
  auto delivered = inject(encode_envelope(kStreamDataType, 1, stream(0x4000 | 5, squeezed(kMaxStreamPiece))));
  // Delivery of number 1 at once also shows that the message before it used up number 0, although
  // nothing was reported for it.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].data, Bytes(kMaxStreamPiece, 'z'));
  EXPECT_EQ(delivered[0].stream, 5);
  EXPECT_FALSE(delivered[0].end_of_stream);
  // One byte past the limit, damaged data and a payload too short for its header are skipped, each using its number.
  EXPECT_EQ(inject(encode_envelope(kStreamDataType, 2, stream(0x4000, squeezed(kMaxStreamPiece + 1)))).size(), 1u);
  EXPECT_EQ(inject(encode_envelope(kStreamDataType, 3, stream(0x4000, Bytes{'B', 'Z', 'h', '9', 0}))).size(), 1u);
  // One byte, where the header alone takes two.
  EXPECT_EQ(inject(encode_envelope(kStreamDataType, 4, Bytes{0x80})).size(), 1u);
  delivered = inject(encode_envelope(kStreamDataType, 5, stream(0x8000 | 5, Bytes{'e', 'n', 'd'})));
  // Number 5 would still be waiting if one of the skipped envelopes had not used its number.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].data, (Bytes{'e', 'n', 'd'}));
  EXPECT_TRUE(delivered[1].end_of_stream);
  // Numbers 0 to 5 are used; the envelope numbered 300 left no trace.
  EXPECT_EQ(T::channel(net.engine(b), link)->next_receive, 6);

  // A packet that does not decrypt gets no proof.
  Bytes forged = sealed(a, link, encode_envelope(kStreamDataType, 6, stream(0, Bytes{1}))).to_bytes();
  forged.back() ^= 0x01;
  EXPECT_TRUE(net.feed(b, event::InboundFrame{kWire, Frame(std::move(forged))}).empty());
}

// Stream data of a link no one reads is taken in order and proved, never reported; the link's channel stays where
// the sender's is, so its data is delivered in order from the moment it is wanted.
TEST_F(ChannelEngine, StreamDataOfALinkNotWantedIsProvedButNotReported) {
  connect(100);
  const LinkId link = open_link();
  bool wanted = false;
  // The callback reads `wanted` by reference, so changing the variable later takes effect without
  // registering again.
  net.engine(b).read_streams([&](const LinkId& of) {
    EXPECT_EQ(of, link);
    return wanted;
  });
  const Bytes squeezed =
      bzip2::compress(Bytes(kMaxStreamPiece, 'z'), std::numeric_limits<std::size_t>::max(), sequential_runner())
          .value();
  // Header for compressed data on stream 1, written out by hand.
  Bytes piece{0x40, 0x01};
  piece.insert(piece.end(), squeezed.begin(), squeezed.end());
  const auto inbound = [&](std::uint16_t sequence, ByteView payload) {
    return net.feed(b,
                    event::InboundFrame{kWire, sealed(a, link, encode_envelope(kStreamDataType, sequence, payload))});
  };

  const auto actions = inbound(0, piece);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<action::Send>(actions[0]));
  // The first envelope was sealed by hand, so a's channel still stands at 0 while b expects 1.
  // Without this, a's next piece would reuse number 0.
  T::start_channel_at(net.engine(a), link, 1, 0);
  net.feed(a, event::ChannelSend{1, link, Frame(counting(56 * 3))});
  net.run();
  EXPECT_TRUE(net.actions_of<action::StreamData>(b).empty());
  // One proof for the envelope sealed by hand and three for the pieces a sent.
  EXPECT_EQ(proofs_sent(b), 4u);
  EXPECT_EQ(T::channel(net.engine(b), link)->next_receive, 4);

  wanted = true;
  net.clear_logs();
  net.feed(a, event::ChannelSend{1, link, Frame(counting(56 * 2))});
  net.run();
  EXPECT_EQ(received(b).data, counting(56 * 2));
  // The two pieces just sent took 4 and 5, so 6 is next. The delivery comes first and the proof
  // after it.
  const auto expanded = inbound(6, piece);
  ASSERT_EQ(expanded.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<action::StreamData>(expanded[0]));
  EXPECT_EQ(std::get<action::StreamData>(expanded[0]).data, Bytes(kMaxStreamPiece, 'z'));
}

TEST_F(ChannelEngine, ASendOnALinkThatCannotCarryItUsesNoSequenceNumber) {
  connect();
  // The responder stays in its handshake until the round-trip-time packet, held back here, arrives.
  std::optional<Frame> rtt_packet;
  net.set_faults([&](std::size_t, const Frame& frame) {
    // The context is the last byte of the header; the size is tested first so that the index is in
    // range.
    if (frame.size() > kH1HeaderLen && frame[kH1HeaderLen - 1] == context::LinkRtt) {
      rtt_packet = frame;
      return Fate::Drop;
    }
    return Fate::Deliver;
  });
  net.feed(a, event::OpenLink{destination});
  net.run();
  // a is established as soon as it has b's proof, while b still waits for the packet held back
  // above.
  const LinkId link = established(a).value();
  ASSERT_TRUE(rtt_packet);
  ASSERT_EQ(T::link(net.engine(b), link)->state, LinkState::Handshake);

  EXPECT_TRUE(net.feed(b, event::ChannelSend{2, link, Frame(Bytes{'e', 'a', 'r', 'l', 'y'})}).empty());
  // The refused send did not even create a channel.
  EXPECT_EQ(T::channel(net.engine(b), link), nullptr);
  const LinkId unknown = LinkId::from_view(Bytes(16, 0x77)).value();
  EXPECT_TRUE(net.feed(b, event::ChannelSend{2, unknown, Frame(Bytes{1})}).empty());

  net.feed(b, event::InboundFrame{kWire, *rtt_packet});
  net.feed(b, event::ChannelSend{2, link, Frame(Bytes{'l', 'a', 't', 'e', 'r'})});
  net.run();
  // Had the refused send used number 0, this one would carry 1 and a would hold it back, waiting
  // for the missing envelope.
  EXPECT_EQ(received(a).data, (Bytes{'l', 'a', 't', 'e', 'r'}));
}

TEST_F(ChannelEngine, TheChannelGoesWithItsLinkAndGivesBackWhatItHeld) {
  enum class Ending { LocalClose, PeerClose, Timers };
  for (const Ending ending : {Ending::LocalClose, Ending::PeerClose, Ending::Timers}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Each ending starts from a new pair of engines; connect then sets the nodes and the
    // destination again.
    net = BackToBack();
    connect(100);
    const LinkId link = open_link();
    drop_next_frame();
    net.feed(a, event::ChannelSend{1, link, Frame(counting(56 * 3))});
    net.run();
    // The first of three pieces is lost and two wait. Without them the check for zero at the end
    // would prove nothing.
    ASSERT_GT(T::channel_held_bytes(net.engine(b)), 0u);

    switch (ending) {
      case Ending::LocalClose:
        net.feed(b, event::CloseLink{link});
        break;
      case Ending::PeerClose:
        net.feed(a, event::CloseLink{link});
        // b learns of the close only when the wire carries a's packet.
        net.run();
        break;
      case Ending::Timers:
        // One jump past the stale limit. Steps of a single keep-alive interval would let
        // keep-alives go through and hold the link up.
        net.advance(std::chrono::seconds(kStaleKeepalives * kKeepaliveSecs + 1));
        break;
    }
    EXPECT_EQ(T::link(net.engine(b), link), nullptr);
    EXPECT_EQ(T::channel(net.engine(b), link), nullptr);
    // This total is kept for the whole engine, so it has to be lowered when a link goes, not just
    // when pieces are delivered.
    EXPECT_EQ(T::channel_held_bytes(net.engine(b)), 0u);
  }
}

}  // namespace
}  // namespace nimbor::test
