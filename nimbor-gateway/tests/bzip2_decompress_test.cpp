/*
 * Holds decompression to what libbz2 gives, on several threads, on one core and block by block.
 * Samples are compressed once and shared by the tests, then decoded whole, under tight limits,
 * with damage, or rebuilt from their blocks' bits in another arrangement. The block-by-block path
 * may hand a stream over instead of answering, so its answer is compared only where it gives one,
 * except in tests that demand one or the other. Outcomes are compared as short texts: data,
 * Corrupt or TooLarge.
 */
#include <bzlib.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "bzip2/blocks.hpp"
#include "bzip2/format.hpp"
#include "bzip2/one_core.hpp"
#include "bzip2_differential.hpp"
#include "bzip2_samples.hpp"
#include "libbz2_reference.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "threaded_runner.hpp"

namespace nimbor::gateway {
namespace {

using namespace bzip2_samples;
using bzip2::DecompressError;
using bzip2_testing::ThreadedRunner;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Random bytes drawn from a set chosen so that the table of used byte values in every block header spells the block
// marker five times over: five false markers per block. No byte repeats the one before, since a run of four would
// add its count byte to the table.
Bytes false_marker_bytes(std::size_t size) {
  // The three words in a row are the six marker bytes 31 41 59 26 53 59. A block header holds one
  // 16-bit word for each group of 16 byte values in use, so 15 groups spell the marker five times;
  // the 16th group stays unused.
  constexpr std::array<std::uint16_t, 3> kMarkerWords{0x3141, 0x5926, 0x5359};
  std::vector<std::uint8_t> alphabet;
  for (unsigned group = 0; group < 15; ++group) {
    for (unsigned bit = 0; bit < 16; ++bit) {
      // The top bit of a word stands for the lowest value of its group. Group 0 has the word
      // 0x3141, with bits 2, 3, 7, 9 and 15 set from the top, so it adds the byte values 2, 3, 7,
      // 9 and 15.
      if ((kMarkerWords[group % 3] >> (15 - bit)) & 1) alphabet.push_back(static_cast<std::uint8_t>(group * 16 + bit));
    }
  }
  SampleRandom random(5);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Draws again until the byte differs from the one before; the test i > 0 keeps the first byte
    // from looking before the start.
    do {
      out[i] = alphabet[random.below(alphabet.size())];
    } while (i > 0 && out[i] == out[i - 1]);
  }
  return out;
}

struct Sample {
  Bytes data;
  Bytes stream;
};

// Each sample compressed once for the whole test program.
const Sample& sample(const std::string& name) {
  static std::map<std::string, Sample> samples;
  static const std::map<std::string, std::function<Bytes()>> kInputs{
      {"empty", [] { return Bytes{}; }},
      {"one byte", [] { return Bytes{0x42}; }},
      {"small text", [] { return text_like(20'000); }},
      {"text", [] { return text_like(2'000'000); }},
      {"random", [] { return random_bytes(2'000'000); }},
      {"runs of four", [] { return four_byte_runs(2'000'000); }},
      {"one byte repeated", [] { return Bytes(10'000'000, 0); }},
      {"false markers", [] { return false_marker_bytes(3'000'000); }},
  };
  auto found = samples.find(name);
  if (found == samples.end()) {
    Bytes data = kInputs.at(name)();
    // Compress before the data is moved into the map on the next line, or the stream would be made
    // from a moved-from buffer.
    Bytes stream = libbz2_reference::compress(data);
    found = samples.emplace(name, Sample{std::move(data), std::move(stream)}).first;
  }
  return found->second;
}

// The size is part of the text for data, so comparing two descriptions also compares lengths.
// Every error other than Corrupt reads as TooLarge.
std::string describe(const Result<Bytes, DecompressError>& result) {
  if (result) return "data of " + std::to_string(result->size()) + " bytes";
  return result.error() == DecompressError::Corrupt ? "Corrupt" : "TooLarge";
}

TEST(Bzip2Decompress, RoundTripsOnEveryPath) {
  ThreadedRunner runner;
  for (const char* name :
       {"empty", "one byte", "small text", "text", "random", "runs of four", "one byte repeated", "false markers"}) {
    SCOPED_TRACE(name);
    const Sample& s = sample(name);
    // The cast gives both entries of the braced list the same pointer type, without which the
    // loop's list would not compile.
    for (ParallelRunner* each : {static_cast<ParallelRunner*>(&runner), &sequential_runner()}) {
      const auto result = bzip2::decompress(s.stream, s.data.size(), *each);
      ASSERT_TRUE(result.has_value()) << describe(result);
      EXPECT_TRUE(*result == s.data);
    }
    // Block by block settles every one of these by itself, without handing over to one core.
    const auto blocks = bzip2::decompress_in_blocks(s.stream, s.data.size(), runner, s.stream.size());
    // Two layers: the outer one is empty when the block path hands over to one core, and the inner
    // one holds either the data or an error.
    ASSERT_TRUE(blocks.has_value());
    ASSERT_TRUE(blocks->has_value()) << describe(*blocks);
    EXPECT_TRUE(**blocks == s.data);
  }
}

TEST(Bzip2Decompress, LimitHoldsToTheByte) {
  ThreadedRunner runner;
  // The empty sample is left out because its size minus one would wrap round to a huge limit. For
  // one byte the reduced limit is 0, which must still be refused.
  for (const char* name : {"one byte", "small text", "text", "random", "one byte repeated"}) {
    SCOPED_TRACE(name);
    const Sample& s = sample(name);
    EXPECT_TRUE(bzip2::decompress(s.stream, s.data.size(), runner).has_value());
    EXPECT_EQ(describe(bzip2::decompress(s.stream, s.data.size() - 1, runner)), "TooLarge");
    EXPECT_EQ(describe(bzip2::decompress(s.stream, 0, runner)), "TooLarge");
    const auto blocks = bzip2::decompress_in_blocks(s.stream, s.data.size() - 1, runner, s.stream.size());
    // Handing over is allowed here; only an answer the block path settles by itself has to be
    // TooLarge.
    if (blocks) {
      EXPECT_EQ(describe(*blocks), "TooLarge");
    }
  }
  EXPECT_TRUE(bzip2::decompress(sample("empty").stream, 0, runner).has_value());
}

TEST(Bzip2Decompress, OneCoreHoldsAtMostOneBytePastTheLimit) {
  for (const std::size_t limit : {0u, 1u, 4095u, 4096u, 100'000u}) {
    bzip2::LimitedBytes out(limit, 4096);
    std::size_t given = 0;
    // Takes all the space offered until none is left, as a decoder with endless output would. The
    // total is one byte more than the limit, 4097 for a limit of 4096, and that extra byte is what
    // tells output past the limit from output that just fits it.
    for (MutableByteView space = out.space(); !space.empty(); space = out.space()) {
      given += space.size();
      out.filled(space.size());
    }
    EXPECT_EQ(given, limit + 1);
    EXPECT_TRUE(out.past_limit());
  }
  // Ten million zeros in a stream of a few dozen bytes stop at the limit.
  EXPECT_EQ(describe(bzip2::decompress(sample("one byte repeated").stream, 65'536, sequential_runner())), "TooLarge");
}

// A change to the stream, and what decoding it must give.
struct Damage {
  // An outcome of "data" means the stream still decodes to the sample's own bytes; any other text
  // is compared with what describe gives for the error.
  std::string name;
  std::function<Bytes(const Bytes&)> apply;
  std::string outcome;
};

// Bit 0 is the top bit of byte 0, the order in which bzip2 packs its bits. Flipping bit 1 turns
// the header's first byte from 0x42 into 0x02. The bit must lie inside the stream, as nothing
// checks it.
Bytes flip_bit(const Bytes& stream, std::size_t bit) {
  Bytes out = stream;
  out[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  return out;
}

// The size must not exceed the stream's, or the end iterator would pass its end.
Bytes truncated(const Bytes& stream, std::size_t size) {
  return Bytes(stream.begin(), stream.begin() + size);
}

Bytes with_tail(const Bytes& stream, const Bytes& tail) {
  Bytes out = stream;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Offsets follow the layout: 32 bits of stream header, then for a block 48 of marker, 32 of CRC, 1
// flag and 24 of origin. The combined CRC is the last 32 bits before at most 7 bits of padding, so
// the bit 12 from the end falls inside it whatever the padding.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> kDamages{
      {"empty input", [](const Bytes&) { return Bytes{}; }, "Corrupt"},
      {"not a bzip2 header", [](const Bytes& s) { return flip_bit(s, 1); }, "Corrupt"},
      {"a bit of the first block's CRC", [](const Bytes& s) { return flip_bit(s, 32 + 48 + 5); }, "Corrupt"},
      {"a bit inside the first block", [](const Bytes& s) { return flip_bit(s, 32 + 48 + 32 + 1 + 24 + 1000); },
       "Corrupt"},
      {"a bit of the combined CRC", [](const Bytes& s) { return flip_bit(s, s.size() * 8 - 12); }, "Corrupt"},
      {"only the header", [](const Bytes& s) { return truncated(s, 4); }, "Corrupt"},
      {"cut in half", [](const Bytes& s) { return truncated(s, s.size() / 2); }, "Corrupt"},
      {"last byte missing", [](const Bytes& s) { return truncated(s, s.size() - 1); }, "Corrupt"},
      {"trailing garbage",
       [](const Bytes& s) {
         // What follows a complete stream is ignored, even when it is another valid stream, so the
         // answer is the first stream's data alone.
         return with_tail(s, Bytes{'j', 'u', 'n', 'k'});
       },
       "data"},
      {"trailing stream", [](const Bytes& s) { return with_tail(s, libbz2_reference::compress(Bytes{'x'})); }, "data"},
      {"trailing block markers",
       [](const Bytes& s) {
         Bytes tail;
         // Each round adds one whole block marker and a zero byte, 300 candidates in all that lie
         // after the real end and must not change the answer.
         for (int i = 0; i < 300; ++i) tail.insert(tail.end(), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x00});
         return with_tail(s, tail);
       },
       "data"},
  };
  return kDamages;
}

Bytes compressed_at_level(ByteView data, int level) {
  // One percent plus 600 bytes is the room libbz2 asks for so that data which does not shrink
  // still fits. The variable goes in as the capacity and comes back as the length written, which
  // the resize below relies on.
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                     static_cast<unsigned>(data.size()), level, 0, 30),
            BZ_OK);
  out.resize(size);
  return out;
}

// One thread keeps libbz2's work arrays from stream to stream: streams of other block sizes, streams that fail and
// streams past the limit in between leave every next one decoded exactly, its limit kept.
TEST(Bzip2Decompress, StreamsInTurnOnOneThreadEachDecodeAsAlone) {
  const Bytes text = text_like(250'000);
  // Level 1 makes blocks of up to 100 kB and level 9 of up to 900 kB, so the two streams need work
  // arrays of different sizes.
  const Bytes small = compressed_at_level(text, 1);
  const Bytes large = compressed_at_level(text, 9);
  const Bytes damaged = flip_bit(large, 32 + 48 + 32 + 1 + 24 + 1000);
  // Both kinds of failure are followed by good streams of each block size, so anything a failed
  // turn left behind would show up in a later one.
  const std::vector<std::pair<const Bytes*, std::string>> turns{
      {&large, "data"}, {&small, "data"},     {&damaged, "Corrupt"}, {&large, "data"},
      {&small, "data"}, {&large, "TooLarge"}, {&small, "data"},      {&large, "data"},
  };
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [stream, outcome] = turns[i];
    // One byte under the data's size makes an undamaged stream fail, so that turn stops because of
    // the limit and not because of the bits.
    const std::size_t limit = outcome == "TooLarge" ? text.size() - 1 : text.size();
    const auto result = bzip2::decompress(*stream, limit, sequential_runner());
    EXPECT_EQ(result ? "data" : describe(result), outcome);
    if (result) {
      EXPECT_TRUE(*result == text);
    }
  }
}

TEST(Bzip2Decompress, DamagedStreamsGiveTheSameAnswerOnEveryPath) {
  ThreadedRunner runner;
  for (const char* name : {"small text", "random"}) {
    const Sample& s = sample(name);
    for (const Damage& damage : damages()) {
      SCOPED_TRACE(std::string(name) + ", " + damage.name);
      const Bytes stream = damage.apply(s.stream);
      // With no limit, the damage alone decides between data and an error.
      const auto result = bzip2::decompress(stream, kNoLimit, runner);
      EXPECT_EQ(result ? "data" : describe(result), damage.outcome);
      if (result) {
        EXPECT_TRUE(*result == s.data);
      }
      const auto blocks = bzip2::decompress_in_blocks(stream, kNoLimit, runner, stream.size());
      if (blocks) {
        // Equal descriptions mean the same error, or data of the same length.
        EXPECT_EQ(describe(*blocks), describe(result));
      }
    }
  }
}

TEST(Bzip2Decompress, FalseMarkersAreJoinedOverOrHandedToOneCore) {
  ThreadedRunner runner;
  const Sample& s = sample("false markers");
  const std::vector<bzip2::Marker> markers = bzip2::find_markers(s.stream, runner);
  std::size_t block_markers = 0;
  for (const auto& marker : markers) block_markers += marker.end ? 0 : 1;
  // Each block counts six markers, its own and five false ones, which makes 24; the end marker is
  // skipped by the sum above.
  ASSERT_EQ(block_markers, 4u * 6);  // four blocks, five false markers in each

  // Joining stretches recovers every block, and costs little since each false marker sits in a block's header.
  const auto joined = bzip2::decompress_in_blocks(s.stream, kNoLimit, runner, s.stream.size());
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value());
  EXPECT_TRUE(**joined == s.data);
  // With no budget for extra work, it hands over at the first false marker; one core still decodes it.
  EXPECT_FALSE(bzip2::decompress_in_blocks(s.stream, kNoLimit, runner, 0).has_value());
  const auto result = bzip2::decompress(s.stream, s.data.size(), runner);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result == s.data);
  // More candidate markers than a stream within the limit can have blocks: no splitting at all.
  Bytes crowded = s.stream;
  for (int i = 0; i < 100; ++i) crowded.insert(crowded.end(), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x00});
  EXPECT_FALSE(bzip2::decompress_in_blocks(crowded, s.data.size(), runner, crowded.size()).has_value());
  // The added markers come after the end of the stream, so the full path still gives the data
  // although splitting was refused.
  EXPECT_TRUE(bzip2::decompress(crowded, s.data.size(), runner).has_value());
}

// A multi-block stream rebuilt from its blocks' bits in another order, with extra bits spliced in, or with a bit
// flipped, and its combined CRC made to fit the blocks it now holds unless a case says otherwise.
class Splicer {
 public:
  // Keeps a reference to the stream, which must outlive the splicer. Every marker is taken as a
  // real boundary, so the stream must hold no false ones; the last marker only closes the last
  // block.
  explicit Splicer(const Bytes& stream) : stream_(stream) {
    const std::vector<bzip2::Marker> markers = bzip2::find_markers(stream, sequential_runner());
    for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
      blocks_.push_back({stream_, markers[i].bit, markers[i + 1].bit - markers[i].bit});
    }
  }
  std::size_t blocks() const { return blocks_.size(); }
  bzip2::BitRange block(std::size_t index) const { return blocks_.at(index); }
  // The block's first `bits` bits, or all after them.
  bzip2::BitRange head(std::size_t index, std::size_t bits) const { return {stream_, blocks_[index].first_bit, bits}; }
  // Together with head it covers the block exactly once when both get the same count. The count
  // must not exceed the block's, or the subtraction would wrap; the index is not checked here,
  // unlike in block.
  bzip2::BitRange rest(std::size_t index, std::size_t bits) const {
    return {stream_, blocks_[index].first_bit + bits, blocks_[index].bit_count - bits};
  }

  Bytes join(const std::vector<bzip2::BitRange>& ranges) const {
    std::uint32_t combined = 0;
    for (const bzip2::BitRange& range : ranges) {
      // Only a range that opens with a block marker and is long enough to hold a CRC adds to the
      // combined CRC. A bare marker has 48 bits, fewer than the 80 needed, and adds nothing. The
      // length is tested first so that the reads stay inside the range.
      if (range.bit_count >= bzip2::kMarkerBits + bzip2::kCrcBits &&
          bzip2::read_bits(range.source, range.first_bit, bzip2::kMarkerBits) == bzip2::kBlockMarker) {
        const auto crc = bzip2::read_bits(range.source, range.first_bit + bzip2::kMarkerBits, bzip2::kCrcBits);
        // The result depends on order, so the blocks are folded in as they will stand in the new
        // stream.
        combined = bzip2::combine_crc(combined, static_cast<std::uint32_t>(crc));
      }
    }
    return bzip2::assemble_stream(ranges, combined, sequential_runner());
  }

 private:
  const Bytes& stream_;
  std::vector<bzip2::BitRange> blocks_;
};

struct Mutation {
  std::string name;
  std::function<Bytes(const Bytes& stream, const Splicer& splice)> apply;
};

// A block marker's bits written over a stream's, from `bit` on.
Bytes with_marker_at(const Bytes& stream, std::size_t bit) {
  Bytes out = stream;
  for (unsigned i = 0; i < bzip2::kMarkerBits; ++i) {
    const std::size_t at = bit + i;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
    // Takes the marker from its highest bit down: i = 0 reads bit 47, which lands at `bit` itself.
    const bool one = ((bzip2::kBlockMarker >> (bzip2::kMarkerBits - 1 - i)) & 1) != 0;
    // Sets or clears the one bit and leaves its neighbours alone, so the stream keeps its length
    // and nothing after the marker moves.
    out[at / 8] = static_cast<std::uint8_t>(one ? out[at / 8] | mask : out[at / 8] & ~mask);
  }
  return out;
}

const std::vector<Mutation>& mutations() {
  // These are static because the stored functions run long after the first call returns. The range
  // is built over kMarker, so the bytes are declared first.
  static const Bytes kMarker{0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const bzip2::BitRange marker{kMarker, 0, bzip2::kMarkerBits};
  static const std::size_t kAfterCrc = bzip2::kMarkerBits + bzip2::kCrcBits;
  auto middle = [](const Splicer& splice) { return splice.block(1).bit_count / 2; };
  static const std::vector<Mutation> kMutations{
      {"AsWritten", [](const Bytes& s, const Splicer&) { return s; }},
      {"SecondBlocksCrcBit",
       [](const Bytes& s, const Splicer& b) { return flip_bit(s, b.block(1).first_bit + bzip2::kMarkerBits + 7); }},
      {"SecondBlocksOriginBit",
       [](const Bytes& s, const Splicer& b) { return flip_bit(s, b.block(1).first_bit + kAfterCrc + 5); }},
      {"BitInTheSecondBlock",
       [=](const Bytes& s, const Splicer& b) { return flip_bit(s, b.block(1).first_bit + middle(b)); }},
      {"ThirdBlocksMarkerBit", [](const Bytes& s, const Splicer& b) { return flip_bit(s, b.block(2).first_bit + 20); }},
      {"CombinedCrcBit", [](const Bytes& s, const Splicer&) { return flip_bit(s, s.size() * 8 - 10); }},
      {"SecondBlockDropped",
       [](const Bytes&, const Splicer& b) {
         // The joined stream carries a CRC that fits the two blocks left, so it is a whole stream
         // of less data and not a damaged one.
         return b.join({b.block(0), b.block(2)});
       }},
      {"LastBlockDropped",
       [](const Bytes&, const Splicer& b) {
         return b.join({b.block(0), b.block(1)});
       }},
      {"SecondBlockTwice",
       [](const Bytes&, const Splicer& b) {
         return b.join({b.block(0), b.block(1), b.block(1), b.block(2)});
       }},
      {"FirstTwoSwapped",
       [](const Bytes&, const Splicer& b) {
         return b.join({b.block(1), b.block(0), b.block(2)});
       }},
      {"FirstTwoSwappedOldCrc",
       [](const Bytes& s, const Splicer& b) {
         Bytes out = b.join({b.block(1), b.block(0), b.block(2)});
         // The swap keeps the total number of bits, so both streams end at the same bit. The CRC's
         // 32 bits and at most 7 of padding fit in the last 40 bits, so five bytes bring back all
         // of the old CRC.
         std::copy(s.end() - 5, s.end(), out.end() - 5);
         return out;
       }},
      {"MarkerBetweenBlocks",
       [](const Bytes&, const Splicer& b) {
         return b.join({b.block(0), marker, b.block(1), b.block(2)});
       }},
      {"MarkerInsideABlock",
       [=](const Bytes&, const Splicer& b) {
         // Inserted, not written over: every bit of the block is still there, but those after the
         // cut move 48 bits along.
         return b.join({b.block(0), b.head(1, middle(b)), marker, b.rest(1, middle(b)), b.block(2)});
       }},
      {"MarkerOverABlocksBits",
       [=](const Bytes& s, const Splicer& b) { return with_marker_at(s, b.block(1).first_bit + middle(b)); }},
      {"BlockCutShort",
       [=](const Bytes&, const Splicer& b) {
         // The first half still starts with the marker and the block's CRC, so the combined CRC
         // counts the block as if it were whole.
         return b.join({b.block(0), b.head(1, middle(b)), b.block(2)});
       }},
      {"NoEndMarker", [](const Bytes& s,
                         const Splicer& b) { return truncated(s, (b.block(2).first_bit + b.block(2).bit_count) / 8); }},
  };
  return kMutations;
}

class MutatedMultiBlockStream : public testing::TestWithParam<std::tuple<const char*, std::size_t>> {};

// Streams of three blocks and more, past the size where decompression goes block by block: whatever libbz2 makes
// of them, every path gives the same, under a limit far below the data and one above it.
TEST_P(MutatedMultiBlockStream, EveryPathAgreesWithLibbz2) {
  const auto [name, index] = GetParam();
  const Sample& s = sample(name);
  const Splicer splice(s.stream);
  // The mutations reach for blocks 0, 1 and 2.
  ASSERT_GE(splice.blocks(), 3u);
  const Bytes stream = mutations()[index].apply(s.stream, splice);
  ThreadedRunner runner;
  // Twice the size leaves room even for the mutation that repeats a block, whose data is longer
  // than the sample's.
  for (const std::size_t limit : {std::size_t{100}, 2 * s.data.size()}) {
    EXPECT_EQ(bzip2_differential::disagreement(stream, limit, runner), std::nullopt) << "limit " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, MutatedMultiBlockStream,
                         testing::Combine(testing::Values("text", "random"),
                                          testing::Range(std::size_t{0}, mutations().size())),
                         [](const auto& param) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so mutation names must have no spaces and must differ from each
                           // other; an example is text_AsWritten.
                           return std::string(std::get<0>(param.param)) + "_" +
                                  mutations()[std::get<1>(param.param)].name;
                         });

}  // namespace
}  // namespace nimbor::gateway
