#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "bzip2/blocks.hpp"
#include "bzip2/one_core.hpp"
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
  constexpr std::array<std::uint16_t, 3> kMarkerWords{0x3141, 0x5926, 0x5359};
  std::vector<std::uint8_t> alphabet;
  for (unsigned group = 0; group < 15; ++group) {
    for (unsigned bit = 0; bit < 16; ++bit) {
      if ((kMarkerWords[group % 3] >> (15 - bit)) & 1) alphabet.push_back(static_cast<std::uint8_t>(group * 16 + bit));
    }
  }
  SampleRandom random(5);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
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
    Bytes stream = libbz2_reference::compress(data);
    found = samples.emplace(name, Sample{std::move(data), std::move(stream)}).first;
  }
  return found->second;
}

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
    for (ParallelRunner* each : {static_cast<ParallelRunner*>(&runner), &sequential_runner()}) {
      const auto result = bzip2::decompress(s.stream, s.data.size(), *each);
      ASSERT_TRUE(result.has_value()) << describe(result);
      EXPECT_TRUE(*result == s.data);
    }
    // Block by block settles every one of these by itself, without handing over to one core.
    const auto blocks = bzip2::decompress_in_blocks(s.stream, s.data.size(), runner, s.stream.size());
    ASSERT_TRUE(blocks.has_value());
    ASSERT_TRUE(blocks->has_value()) << describe(*blocks);
    EXPECT_TRUE(**blocks == s.data);
  }
}

TEST(Bzip2Decompress, LimitHoldsToTheByte) {
  ThreadedRunner runner;
  for (const char* name : {"one byte", "small text", "text", "random", "one byte repeated"}) {
    SCOPED_TRACE(name);
    const Sample& s = sample(name);
    EXPECT_TRUE(bzip2::decompress(s.stream, s.data.size(), runner).has_value());
    EXPECT_EQ(describe(bzip2::decompress(s.stream, s.data.size() - 1, runner)), "TooLarge");
    EXPECT_EQ(describe(bzip2::decompress(s.stream, 0, runner)), "TooLarge");
    const auto blocks = bzip2::decompress_in_blocks(s.stream, s.data.size() - 1, runner, s.stream.size());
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
  std::string name;
  std::function<Bytes(const Bytes&)> apply;
  std::string outcome;
};

Bytes flip_bit(const Bytes& stream, std::size_t bit) {
  Bytes out = stream;
  out[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  return out;
}

Bytes truncated(const Bytes& stream, std::size_t size) {
  return Bytes(stream.begin(), stream.begin() + size);
}

Bytes with_tail(const Bytes& stream, const Bytes& tail) {
  Bytes out = stream;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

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
         return with_tail(s, Bytes{'j', 'u', 'n', 'k'});
       },
       "data"},
      {"trailing stream", [](const Bytes& s) { return with_tail(s, libbz2_reference::compress(Bytes{'x'})); }, "data"},
      {"trailing block markers",
       [](const Bytes& s) {
         Bytes tail;
         for (int i = 0; i < 300; ++i) tail.insert(tail.end(), {0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x00});
         return with_tail(s, tail);
       },
       "data"},
  };
  return kDamages;
}

TEST(Bzip2Decompress, DamagedStreamsGiveTheSameAnswerOnEveryPath) {
  ThreadedRunner runner;
  for (const char* name : {"small text", "random"}) {
    const Sample& s = sample(name);
    for (const Damage& damage : damages()) {
      SCOPED_TRACE(std::string(name) + ", " + damage.name);
      const Bytes stream = damage.apply(s.stream);
      const auto result = bzip2::decompress(stream, kNoLimit, runner);
      EXPECT_EQ(result ? "data" : describe(result), damage.outcome);
      if (result) {
        EXPECT_TRUE(*result == s.data);
      }
      const auto blocks = bzip2::decompress_in_blocks(stream, kNoLimit, runner, stream.size());
      if (blocks) {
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
  EXPECT_TRUE(bzip2::decompress(crowded, s.data.size(), runner).has_value());
}

}  // namespace
}  // namespace nimbor::gateway
