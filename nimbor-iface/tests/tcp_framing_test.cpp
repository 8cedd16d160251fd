/*
 * Checks HDLC framing in both directions. Tables fix which frames come out of given chunks, the
 * encoder tests fix the escaped bytes, and round trips join the two. A second deframer that
 * handles one byte at a time serves as the reference: both get the same pieces of the same random
 * streams and must produce equal frames. The random generators have fixed seeds, so a failing
 * round can be repeated.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::iface {
namespace {

// The rules one byte at a time, as plainly as they can be written: the deframer's bulk copying must agree.
class ByteByByteDeframer {
 public:
  void feed(ByteView bytes, std::vector<Bytes>& frames) {
    for (std::uint8_t b : bytes) {
      // A flag ends one frame and opens the next, so a single flag between frames is enough. It
      // comes before all other rules: a pending escape is dropped, not applied to the flag, and an
      // empty frame is not delivered.
      if (b == FLAG) {
        if (in_frame_ && !buffer_.empty()) frames.push_back(buffer_);
        in_frame_ = true;
        escape_ = false;
        buffer_.clear();
      } else if (!in_frame_) {
      } else if (buffer_.size() > 65535) {
        // Reached with 65536 bytes stored and one more that is no flag. This test stands before
        // the escape rules, so even an ESC, which stores nothing itself, abandons the frame. A
        // flag at that size was handled above and still delivers it.
        in_frame_ = false;
        escape_ = false;
        buffer_.clear();
      } else if (escape_) {
        // Any byte but a flag may follow an escape, even another ESC: 7D 7D gives 5D.
        buffer_.push_back(b ^ 0x20);
        escape_ = false;
      } else if (b == ESC) {
        escape_ = true;
      } else {
        buffer_.push_back(b);
      }
    }
  }

 private:
  Bytes buffer_;
  // False before the first flag and after an abandoned frame; bytes are ignored until a flag sets
  // it. Like the other fields it outlives a call to feed, so a frame may be split anywhere.
  bool in_frame_ = false;
  bool escape_ = false;
};

Bytes repeat(std::uint8_t byte, std::size_t count) {
  return Bytes(count, byte);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One deframer takes all the chunks in turn, so a frame or escape cut by a chunk's end goes on in
// the next. A frame still open after the last chunk is not returned.
std::vector<Bytes> deframe(const std::vector<Bytes>& chunks) {
  HdlcDeframer deframer;
  std::vector<Bytes> frames;
  for (const auto& chunk : chunks) deframer.feed(chunk, frames);
  return frames;
}

struct DeframeCase {
  std::string name;
  std::vector<Bytes> chunks;
  std::vector<Bytes> frames;
};

// Keeps failure output to the case's name, as some cases hold frames of 65536 bytes.
void PrintTo(const DeframeCase& c, std::ostream* os) {
  *os << c.name;
}

class Deframe : public testing::TestWithParam<DeframeCase> {};

TEST_P(Deframe, DeliversExactlyTheseFrames) {
  EXPECT_EQ(deframe(GetParam().chunks), GetParam().frames);
}

// The longest frame that is delivered. The last case below reaches it as 30000 + 30000 + 5536 =
// 65536 bytes.
const Bytes kFull = repeat(0x41, MAX_FRAME);

// In AnyByteAfterAnEscape the pairs 7D 41, 7D 7D, 7D 5E and 7D 5D decode to 61, 5D, 7E and 7D. In
// the cases over the limit nothing of the long frame comes out, and the flag after it opens the
// frame {0x42}.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deframe,
    testing::Values(
        DeframeCase{"JunkBeforeTheFirstFlag", {{0x41, 0x7D, 0x42, 0x7E, 0x43, 0x7E}}, {{0x43}}},
        DeframeCase{"NothingWithoutAFlag", {{0x41, 0x42, 0x7D}}, {}},
        DeframeCase{"EmptyFramesAreDropped", {{0x7E, 0x7E, 0x7E}, {0x41, 0x7E}}, {{0x41}}},
        DeframeCase{
            "FramesShareNoFlagOrTwo", {{0x7E, 0x41, 0x7E, 0x42, 0x7E, 0x7E, 0x43, 0x7E}}, {{0x41}, {0x42}, {0x43}}},
        DeframeCase{"EscapePendingAtAFlagIsDropped", {{0x7E, 0x41, 0x7D, 0x7E, 0x42, 0x7E}}, {{0x41}, {0x42}}},
        DeframeCase{"AnyByteAfterAnEscape",
                    {{0x7E, 0x7D, 0x41, 0x7D, 0x7D, 0x7D, 0x5E, 0x7D, 0x5D, 0x7E}},
                    {{0x61, 0x5D, 0x7E, 0x7D}}},
        DeframeCase{"EscapeAtTheEndOfAChunk", {{0x7E, 0x01, 0x7D}, {0x5E, 0x7E}}, {{0x01, 0x7E}}},
        DeframeCase{"SplitOverCalls", {{0x7E, 0x41}, {}, {0x42, 0x7E}}, {{0x41, 0x42}}},
        DeframeCase{"PartialFrameAtEndOfStream", {{0x7E, 0x41, 0x7E, 0x42, 0x43}}, {{0x41}}},
        DeframeCase{"ExactlyTheLimit", {join({{0x7E}, kFull, {0x7E}})}, {kFull}},
        DeframeCase{"OneOverTheLimit", {join({{0x7E}, kFull, {0x41, 0x7E, 0x42, 0x7E}})}, {{0x42}}},
        DeframeCase{"AbandonedFrameIgnoresUntilTheNextFlag",
                    {join({{0x7E}, kFull, {0x41, 0x43, 0x7D}, {0x7E, 0x42, 0x7E}})},
                    {{0x42}}},
        DeframeCase{"EscapeByteAtTheLimitAbandons", {join({{0x7E}, kFull, {0x7D, 0x5E, 0x7E, 0x42, 0x7E}})}, {{0x42}}},
        DeframeCase{"LimitReachedAcrossCalls",
                    {join({{0x7E}, repeat(0x41, 30000)}), repeat(0x41, 30000), join({repeat(0x41, 5536), {0x7E}})},
                    {kFull}}),
    [](const testing::TestParamInfo<DeframeCase>& param_info) { return param_info.param.name; });

TEST(HdlcEncode, EscapesOnlyFlagAndEscape) {
  // 7E and 7D become 7D 5E and 7D 5D, the byte XOR 0x20. A 5E in the payload stays as it is, since
  // it has a special meaning only after 7D.
  EXPECT_EQ(hdlc_encode(Bytes{0x01, 0x7E, 0x7D, 0x5E}), (Bytes{0x7E, 0x01, 0x7D, 0x5E, 0x7D, 0x5D, 0x5E, 0x7E}));
  // The one payload that does not come back: the deframer drops the empty frame between two flags.
  EXPECT_EQ(hdlc_encode(Bytes{}), (Bytes{0x7E, 0x7E}));
  Bytes controls;
  for (int b = 0; b < 256; ++b) {
    if (b != FLAG && b != ESC) controls.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(hdlc_encode(controls), join({{0x7E}, controls, {0x7E}}));
}

// One special byte at every place in and around the sixteen-byte groups the scan takes, the last group short.
TEST(HdlcEncode, FindsASpecialByteWhereverItLies) {
  for (std::size_t at = 0; at < 40; ++at) {
    for (const std::uint8_t special : {FLAG, ESC}) {
      Bytes payload = repeat(0x41, 40);
      payload[at] = special;
      // For a flag at 16 this is 7E, sixteen 41s, 7D 5E, twenty-three 41s and 7E: 43 bytes for a
      // payload of 40.
      const Bytes want = join(
          {{FLAG}, repeat(0x41, at), {ESC, static_cast<std::uint8_t>(special ^ 0x20)}, repeat(0x41, 39 - at), {FLAG}});
      EXPECT_EQ(hdlc_encode(payload), want) << at;
      EXPECT_EQ(deframe({want}), std::vector<Bytes>{payload}) << at;
    }
  }
}

TEST(HdlcEncode, LimitCountsDecodedBytes) {
  const Bytes flags = repeat(FLAG, MAX_FRAME);
  const Bytes wire = hdlc_encode(flags);
  // Every byte doubles, giving 131074 bytes with the two flags. A limit counted on wire bytes
  // would reject this frame.
  EXPECT_EQ(wire.size(), 2 * MAX_FRAME + 2);
  EXPECT_EQ(deframe({wire}), std::vector<Bytes>{flags});
}

// Payloads heavy in special bytes, of every size class up to the limit, whole and cut into random pieces.
TEST(HdlcRoundTrip, EveryPayloadComesBackWhateverTheChunking) {
  std::mt19937 rng(7);
  // The two bytes that need escaping, the two that follow an escape in their place, and two plain
  // ones.
  const std::uint8_t alphabet[] = {0x7E, 0x7D, 0x5E, 0x5D, 0x00, 0x41};
  std::vector<Bytes> payloads;
  for (std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{15},
        std::size_t{16}, std::size_t{17}, std::size_t{500}, std::size_t{8000}, MAX_FRAME - 1, MAX_FRAME}) {
    Bytes payload(size);
    for (auto& b : payload) b = alphabet[rng() % 6];
    payloads.push_back(payload);
  }
  Bytes wire;
  for (const auto& payload : payloads) {
    const Bytes encoded = hdlc_encode(payload);
    EXPECT_EQ(deframe({encoded}), std::vector<Bytes>{payload});
    wire.insert(wire.end(), encoded.begin(), encoded.end());
  }
  // Chunks of one byte separate every escape from the byte it applies to.
  std::vector<Bytes> bytewise;
  for (std::uint8_t b : wire) bytewise.push_back({b});
  EXPECT_EQ(deframe(bytewise), payloads);
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < wire.size();) {
    // This may be 0, which gives an empty chunk and leaves the position where it was; the next
    // draw goes on from there.
    const std::size_t n = std::min<std::size_t>(wire.size() - at, rng() % 9000);
    pieces.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                        wire.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  EXPECT_EQ(deframe(pieces), payloads);
}

// Random streams (junk, stray escapes, over-long frames) in random pieces: the bulk paths agree with the rules
// applied byte by byte.
TEST(HdlcDeframer, AgreesWithTheByteRulesOnRandomStreams) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Bytes stream;
    while (stream.size() < 400000) {
      const unsigned kind = rng() % 10;
      if (kind == 0) {
        stream.push_back(FLAG);
      } else if (kind == 1) {
        stream.push_back(ESC);
      } else {
        // One kind in ten gives a run of 65534 to 65538 bytes, lengths on both sides of the limit;
        // the others stay below 300.
        const std::size_t run = kind == 2 ? MAX_FRAME - 2 + rng() % 5 : rng() % 300;
        for (std::size_t i = 0; i < run; ++i)
          stream.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0x41));
      }
    }
    // Both start afresh each round but keep their state across the pieces, so cuts inside frames
    // and escapes are compared too.
    HdlcDeframer fast;
    ByteByByteDeframer reference;
    std::vector<Bytes> got, want;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + rng() % 20000);
      const ByteView piece(stream.data() + at, n);
      fast.feed(piece, got);
      reference.feed(piece, want);
      at += n;
    }
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
}  // namespace nimbor::iface
