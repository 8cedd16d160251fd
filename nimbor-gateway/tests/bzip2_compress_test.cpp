#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "bzip2/pieces.hpp"
#include "bzip2_samples.hpp"
#include "libbz2_reference.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "threaded_runner.hpp"

namespace nimbor::gateway {
namespace {

using namespace bzip2_samples;
using bzip2_testing::ThreadedRunner;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// Input bytes that fill a block when every byte takes one byte of it.
constexpr std::size_t kFill = bzip2::kBlockFill;
// Runs of four take five bytes each: this many whole runs fill a block.
constexpr std::size_t kFourRunsPerBlock = (kFill + 4) / 5;

struct CompressCase {
  std::string name;
  std::function<Bytes()> input;
  std::size_t blocks;  // blocks libbz2 makes of it
};

void PrintTo(const CompressCase& c, std::ostream* out) {
  *out << c.name;
}

class CompressMatchesLibbz2 : public testing::TestWithParam<CompressCase> {};

TEST_P(CompressMatchesLibbz2, ByteForByte) {
  const Bytes data = GetParam().input();
  const Bytes reference = libbz2_reference::compress(data);
  ThreadedRunner runner;

  const std::vector<std::size_t> starts = bzip2::block_starts(data);
  EXPECT_EQ(starts.size(), GetParam().blocks);
  if (starts.size() > 1) {
    // The pieces pass their checks by themselves, without the one-core fall-back.
    const bzip2::JoinedPieces joined = bzip2::compress_in_pieces(data, starts, kNoLimit, runner);
    ASSERT_TRUE(joined.checked);
    ASSERT_TRUE(joined.stream.has_value());
    EXPECT_TRUE(*joined.stream == reference);
  }
  const std::optional<Bytes> compressed = bzip2::compress(data, kNoLimit, runner);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_TRUE(*compressed == reference);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CompressMatchesLibbz2,
    testing::Values(
        CompressCase{"Empty", [] { return Bytes{}; }, 1}, CompressCase{"OneByte", [] { return Bytes{'x'}; }, 1},
        // Bytes that never repeat take one byte of a block each, so the block boundary falls at a known size.
        CompressCase{"OneUnderTheBoundary", [] { return run_free_bytes(kFill); }, 1},
        // The last byte completes the block: libbz2 takes it in rather than start a block for it.
        CompressCase{"BlockFillsExactlyAtTheEnd", [] { return run_free_bytes(kFill + 1); }, 1},
        CompressCase{"OnePastTheBoundary", [] { return run_free_bytes(kFill + 2); }, 2},
        CompressCase{"RandomBlocks", [] { return random_bytes(3 * kFill + 12345); }, 4},
        CompressCase{"Text", [] { return text_like(2'500'000); }, 3},
        CompressCase{"RunsOfOneToThree", [] { return short_runs(3 * kFill + 12345); }, 4},
        CompressCase{"RunsOfFour", [] { return four_byte_runs(2'000'000); }, 3},
        // The block is full when the last run starts, and the run goes to the next block.
        CompressCase{"RunsOfFourFullAtTheLastRun", [] { return four_byte_runs(4 * (kFourRunsPerBlock + 1)); }, 2},
        CompressCase{"RunsOfFourFullAtTheLastByte", [] { return four_byte_runs(4 * kFourRunsPerBlock + 1); }, 1},
        CompressCase{"RunsOfFourOneRunShort", [] { return four_byte_runs(4 * kFourRunsPerBlock); }, 1},
        CompressCase{"RunsUpTo600", [] { return mixed_runs(6'000'000); }, 3},
        CompressCase{"OneByteRepeated", [] { return Bytes(3'000'000, 0x61); }, 1}),
    [](const testing::TestParamInfo<CompressCase>& param) { return param.param.name; });

TEST(Bzip2Compress, GivesUpWhenTheOutputWouldReachTheBound) {
  ThreadedRunner runner;
  for (const Bytes& data : {text_like(5000), text_like(2'500'000)}) {
    const Bytes reference = libbz2_reference::compress(data);
    EXPECT_FALSE(bzip2::compress(data, reference.size(), runner).has_value());
    const std::optional<Bytes> just_fits = bzip2::compress(data, reference.size() + 1, runner);
    ASSERT_TRUE(just_fits.has_value());
    EXPECT_TRUE(*just_fits == reference);
  }
  EXPECT_FALSE(bzip2::compress({}, 0, runner).has_value());
  EXPECT_FALSE(bzip2::compress(text_like(2'500'000), 0, runner).has_value());
  // Random data grows under bzip2, so it never comes in under its own size.
  const Bytes noise = random_bytes(2 * kFill + 10);
  EXPECT_FALSE(bzip2::compress(noise, noise.size(), runner).has_value());
}

TEST(Bzip2Compress, PiecesCutAnywhereElseFailTheirChecks) {
  const Bytes data = run_free_bytes(2 * kFill + 1000);
  const std::vector<std::size_t> starts = bzip2::block_starts(data);
  ASSERT_EQ(starts, (std::vector<std::size_t>{0, kFill, 2 * kFill}));
  const std::vector<std::vector<std::size_t>> wrong_cuts{
      {0, kFill - 1, 2 * kFill},         // a block ended one byte early
      {0, kFill + 1, 2 * kFill},         // a block ended one byte late
      {0, kFill / 2, kFill, 2 * kFill},  // a cut inside a block
      {0, 2 * kFill},                    // two blocks taken as one
  };
  for (const auto& cuts : wrong_cuts) {
    EXPECT_FALSE(bzip2::compress_in_pieces(data, cuts, kNoLimit, sequential_runner()).checked) << cuts[1];
  }
}

}  // namespace
}  // namespace nimbor::gateway
