// A channel on its own: envelopes and stream pieces on the wire, sequence numbers, and the receive window with its
// edges, its wrap-around, its duplicates and the bounds on what it holds back.
#include "nimbor/gateway/channel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nimbor::gateway {
namespace {

// An envelope whose one-byte payload names its sequence, so deliveries can be told apart.
Bytes numbered(std::uint16_t sequence, std::size_t length = 2) {
  // The sequence sits high byte first in the first two payload bytes: 265 becomes 0x01, 0x09. Any
  // further length is zero padding, used to reach a chosen number of held bytes.
  Bytes payload(length, 0);
  if (length >= 2) {
    payload[0] = static_cast<std::uint8_t>(sequence >> 8);
    payload[1] = static_cast<std::uint8_t>(sequence);
  }
  return encode_envelope(0x0101, sequence, payload);
}

std::vector<std::uint16_t> sequences_of(const std::vector<ChannelMessage>& messages) {
  std::vector<std::uint16_t> out;
  // Both bytes are read without a length check, so the messages must come from numbered() with a
  // length of at least 2.
  for (const ChannelMessage& m : messages)
    out.push_back(static_cast<std::uint16_t>((m.payload[0] << 8) | m.payload[1]));
  return out;
}

TEST(ChannelWire, AnEnvelopeIsTypeSequenceLengthAndPayload) {
  // Each of the three head fields takes two bytes, high byte first, so the payload starts at
  // offset 6 and its length of 3 reads 0x00, 0x03.
  EXPECT_EQ(encode_envelope(0xFF00, 0x1234, Bytes{0xAA, 0xBB, 0xCC}),
            (Bytes{0xFF, 0x00, 0x12, 0x34, 0x00, 0x03, 0xAA, 0xBB, 0xCC}));
}

TEST(ChannelWire, EmptyDataIsOneFinalEmptyPiece) {
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  const auto envelopes = encode_stream_envelopes(split_stream_chunks(7, {}, 100), channel);
  ASSERT_EQ(envelopes.size(), 1u);
  // The length is 2 because the payload is the stream header alone: 0x80 marks the end of the
  // stream and 0x07 is the stream id. An empty write still uses a sequence number, so the receiver
  // learns that the stream ended.
  EXPECT_EQ(envelopes[0], (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0x02, 0x80, 0x07}));
  EXPECT_EQ(channel.next_send, 1);
}

TEST(ChannelWire, ChunkSizeFollowsTheMtuAndFitsTheLengthField) {
  struct Case {
    std::uint32_t mtu;
    std::size_t size;
  };
  // The sizes fit 44 bytes of overhead: 100 gives 56 and 46 gives 2. Below 45 the result stays at
  // 1 instead of going under zero. At the top it stops at 65533, since the 2-byte stream header
  // brings that payload to 65535, the most the length field can hold.
  for (const Case c : {Case{0, 1}, Case{36, 1}, Case{45, 1}, Case{46, 2}, Case{100, 56}, Case{8'192, 8'148},
                       Case{65'579, 65'533}, Case{65'580, 65'533}, Case{0x1FFFFF, 65'533}}) {
    EXPECT_EQ(stream_chunk_size(c.mtu), c.size) << "mtu " << c.mtu;
  }
  // The largest piece still makes an envelope whose length field holds the whole payload.
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  const Bytes data(stream_chunk_size(0x1FFFFF), 0x55);
  const Bytes envelope = encode_stream_envelopes(split_stream_chunks(1, data, data.size()), channel).at(0);
  EXPECT_EQ(envelope[4] << 8 | envelope[5], 0xFFFF);
  EXPECT_EQ(envelope.size(), kEnvelopeHeadLen + 0xFFFF);
}

TEST(ChannelWire, AWriteIsCutIntoPiecesWithEofOnTheLast) {
  Bytes data(120);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  // At 56 bytes a piece, 120 bytes make two full pieces and one of 8.
  const auto chunks = split_stream_chunks(3, data, stream_chunk_size(100));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], (StreamChunk{Bytes(data.begin(), data.begin() + 56), 3, false, false}));
  EXPECT_EQ(chunks[1], (StreamChunk{Bytes(data.begin() + 56, data.begin() + 112), 3, false, false}));
  EXPECT_EQ(chunks[2], (StreamChunk{Bytes(data.begin() + 112, data.end()), 3, true, false}));

  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  const auto envelopes = encode_stream_envelopes(chunks, channel);
  ASSERT_EQ(envelopes.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    // Byte 3 is the low byte of the sequence number and byte 6 the high byte of the stream header,
    // where only the last piece has the end bit.
    EXPECT_EQ(envelopes[i][3], i);
    EXPECT_EQ(envelopes[i][6], i == 2 ? 0x80 : 0x00);
  }
  EXPECT_EQ(envelopes[2].size(), kEnvelopeHeadLen + 2 + 8);
  EXPECT_EQ(split_stream_chunks(3, data, 0).size(), 120u);  // a size of 0 is taken as 1
}

TEST(ChannelWire, StreamIdsAreMaskedAndSequencesWrap) {
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  channel.next_send = 65'535;
  // The id is passed with both flag bits set. They must be masked off, or the first piece would
  // claim to be compressed and final; its header has to read 0x0005. The second reads 0x8005
  // because it really is the last.
  const auto envelopes = encode_stream_envelopes(split_stream_chunks(5 | 0x4000 | 0x8000, Bytes{1, 2}, 1), channel);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(Bytes(envelopes[0].begin() + 2, envelopes[0].begin() + 4), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(envelopes[0].begin() + 6, envelopes[0].begin() + 8), (Bytes{0x00, 0x05}));
  EXPECT_EQ(Bytes(envelopes[1].begin() + 2, envelopes[1].begin() + 4), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Bytes(envelopes[1].begin() + 6, envelopes[1].begin() + 8), (Bytes{0x80, 0x05}));
  // The two pieces took 65535 and 0, so 1 comes next.
  EXPECT_EQ(channel.next_send, 1);
}

struct WindowCase {
  std::string name;
  std::uint16_t next_receive;
  std::vector<std::uint16_t> arrivals;
  // One inner list for each arrival, empty when the envelope is held or dropped. For arrivals 1
  // then 0, the lists are {} and {0, 1}, as the second closes the gap.
  std::vector<std::vector<std::uint16_t>> delivered;  // per arrival
  std::uint16_t next_after;
  std::size_t held_after = 0;
};

class ChannelWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ChannelWindow, DeliversInSequenceOrder) {
  const WindowCase& c = GetParam();
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  channel.next_receive = c.next_receive;
  // The loop indexes both lists together, so a case with lists of different length must stop here.
  ASSERT_EQ(c.arrivals.size(), c.delivered.size());
  for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
    EXPECT_EQ(sequences_of(receive_envelope(channel, numbered(c.arrivals[i]))), c.delivered[i])
        << "arrival " << i << " (sequence " << c.arrivals[i] << ")";
  }
  EXPECT_EQ(channel.next_receive, c.next_after);
  EXPECT_EQ(channel.pending.size(), c.held_after);
  // With a single channel, the budget's total must equal that channel's own count. Only payload
  // bytes count, two for each envelope from numbered(), so held bytes are twice the pending
  // entries.
  EXPECT_EQ(budget.held(), channel.held.count());
  EXPECT_EQ(channel.held.count(), 2 * channel.pending.size());
}

// What decides is the distance from next_receive, modulo 65536: 0 is delivered, 1 to 255 are held
// and the rest is dropped. From 10, 265 is 255 ahead and 266 is 256 ahead. From 65400, 119 is 255
// ahead, 120 is 256 ahead, and 65399, one behind, counts as 65535 ahead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelWindow,
    ::testing::Values(WindowCase{"InOrder", 0, {0, 1, 2}, {{0}, {1}, {2}}, 3},
                      WindowCase{"LaterFirst", 0, {1, 0}, {{}, {0, 1}}, 2},
                      WindowCase{"Duplicate", 0, {0, 0}, {{0}, {}}, 1},
                      WindowCase{"DuplicateWhileHeld", 0, {2, 2, 0, 1}, {{}, {}, {0}, {1, 2}}, 3},
                      WindowCase{"BehindTheWindow", 10, {9}, {{}}, 10},
                      WindowCase{"LastPlaceInTheWindowIsHeld", 10, {265, 266, 10}, {{}, {}, {10}}, 11, 1},
                      WindowCase{"WrapsInOrder", 65'535, {65'535, 0, 1}, {{65'535}, {0}, {1}}, 2},
                      WindowCase{"WrapsOutOfOrder", 65'535, {1, 0, 65'535}, {{}, {}, {65'535, 0, 1}}, 2},
                      WindowCase{"WindowAcrossTheWrap", 65'400, {119, 120, 65'399}, {{}, {}, {}}, 65'400, 1}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ChannelReceive, TheFarEdgeIsHeldAndDeliveredOnceTheGapCloses) {
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  channel.next_receive = 10;
  EXPECT_TRUE(receive_envelope(channel, numbered(265)).empty());
  EXPECT_TRUE(receive_envelope(channel, numbered(266)).empty());
  EXPECT_EQ(channel.pending.size(), 1u);
  std::vector<std::uint16_t> delivered;
  // Counting down keeps 10, the expected number, for last, so everything before it has to wait.
  // The unsigned counter stops at 9; a lower bound of 0 would never end the loop.
  for (std::uint16_t s = 264; s >= 10; --s) {
    for (std::uint16_t got : sequences_of(receive_envelope(channel, numbered(s)))) delivered.push_back(got);
  }
  // Number 10 releases itself and the 255 held ones, 11 to 265; 266 was dropped and is not among
  // them.
  ASSERT_EQ(delivered.size(), 256u);
  for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], 10 + i);
  EXPECT_TRUE(channel.pending.empty());
  EXPECT_EQ(budget.held(), 0u);
}

TEST(ChannelReceive, MalformedEnvelopesAreDroppedWithoutUsingTheirNumber) {
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  Bytes short_payload = encode_envelope(0x0101, 0, Bytes(10, 0x33));
  short_payload.resize(kEnvelopeHeadLen + 8);  // says 10, carries 8
  EXPECT_TRUE(receive_envelope(channel, short_payload).empty());
  // Five bytes are one short of the envelope head.
  EXPECT_TRUE(receive_envelope(channel, Bytes{0x01, 0x01, 0x00, 0x00, 0x00}).empty());
  // Because 0 is still expected, a sound envelope with that number can be delivered, as the next
  // one is.
  EXPECT_EQ(channel.next_receive, 0);

  Bytes trailing = encode_envelope(0x0202, 0, Bytes(10, 0x33));
  trailing.insert(trailing.end(), {0x44, 0x44});
  // The length field decides where the payload ends, so the two extra bytes are left out of the
  // message.
  const auto delivered = receive_envelope(channel, trailing);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (ChannelMessage{0x0202, Bytes(10, 0x33)}));
}

TEST(ChannelHeldBack, BytesAreBoundedPerLinkAndInTotal) {
  // The bounds are 100 bytes for one channel and 150 for all channels on this budget. The budget
  // is declared before the channels so that it outlives them, since they give bytes back to it
  // when destroyed.
  HeldEnvelopeBudget budget(100, 150);
  ChannelState a(budget);
  auto b = std::make_unique<ChannelState>(budget);
  EXPECT_TRUE(receive_envelope(a, numbered(1, 60)).empty());
  EXPECT_TRUE(receive_envelope(a, numbered(2, 50)).empty());  // past a's 100: dropped
  // 60 and 40 make exactly 100, which still fits; the bound itself is allowed.
  EXPECT_TRUE(receive_envelope(a, numbered(3, 40)).empty());
  EXPECT_EQ(a.pending.size(), 2u);
  EXPECT_EQ(a.held.count(), 100u);

  EXPECT_TRUE(receive_envelope(*b, numbered(1, 60)).empty());  // past the total of 150: dropped
  // a holds 100, so 50 more reach the total of 150 exactly, where 60 would have made 160.
  EXPECT_TRUE(receive_envelope(*b, numbered(2, 50)).empty());
  EXPECT_EQ(b->pending.size(), 1u);
  EXPECT_EQ(budget.held(), 150u);

  // The expected envelope needs no holding, so a full budget never stops delivery.
  EXPECT_EQ(sequences_of(receive_envelope(*b, numbered(0, 70))), (std::vector<std::uint16_t>{0}));
  // Delivering gives back what was held; the dropped envelope leaves a gap.
  EXPECT_EQ(sequences_of(receive_envelope(a, numbered(0))), (std::vector<std::uint16_t>{0, 1}));
  // Delivering number 1 freed 60 bytes. Number 3 still waits behind the dropped 2 with its 40, and
  // with b's 50 the total is 90.
  EXPECT_EQ(a.held.count(), 40u);
  EXPECT_EQ(budget.held(), 90u);

  // A channel that goes with its link gives back what it held.
  b.reset();
  EXPECT_EQ(budget.held(), 40u);
  // The move hands over the held bytes: counting them for both channels would make 80, and losing
  // them would make 0.
  ChannelState moved = std::move(a);
  EXPECT_EQ(budget.held(), 40u);
  EXPECT_EQ(moved.held.count(), 40u);
}

TEST(ChannelHeldBack, AFullWindowAtTheUsualMtuFitsTheDefaultBound) {
  HeldEnvelopeBudget budget;
  ChannelState channel(budget);
  // Each payload is 8148 + 2 = 8150 bytes, so the 255 held envelopes come to 2,078,250 bytes.
  const std::size_t payload = stream_chunk_size(8'192) + kStreamHeaderLen;
  for (std::uint16_t s = 255; s >= 1; --s) {
    EXPECT_TRUE(receive_envelope(channel, numbered(s, payload)).empty());
  }
  EXPECT_EQ(channel.pending.size(), 255u);
  // A single envelope refused for space would leave a gap, and delivery would stop there short of
  // 256.
  EXPECT_EQ(receive_envelope(channel, numbered(0, payload)).size(), 256u);
}

}  // namespace
}  // namespace nimbor::gateway
