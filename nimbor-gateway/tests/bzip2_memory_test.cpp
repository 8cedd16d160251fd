// How much memory decompression holds at most, measured as the process's peak resident set beyond what it held
// before (each test runs in a process of its own): the output once, never twice, and the decoder's tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "bzip2_samples.hpp"
#include "libbz2_reference.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "threaded_runner.hpp"

namespace nimbor::gateway {
namespace {

using bzip2_testing::ThreadedRunner;

constexpr std::size_t kMiB = std::size_t{1} << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif
// Per thread that decodes: the block decoder's tables and libbz2's, kept for the next stream.
constexpr std::size_t kTablesPerThread = 9 * kMiB;
// A part-filled chunk of output, the list of markers, a thread's stack.
constexpr std::size_t kSlack = 4 * kMiB;

std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size())) * 1024;
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// The most that was resident at once while `work` ran, beyond what was resident before it.
template <class Work>
std::size_t peak_growth(Work&& work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
  const std::size_t before = status_bytes("VmRSS:");
  work();
  return status_bytes("VmHWM:") - before;
}

struct Stream {
  std::size_t size;  // of the data
  Bytes stream;
};

// 40 MB of runs of 200 to 255 equal bytes: one block, a stream of about 270 KB.
const Stream& runs() {
  static const Stream kRuns = [] {
    const Bytes data = bzip2_samples::runs_of(
        40'000'000, 9, [](bzip2_samples::SampleRandom& random) { return 200 + random.below(56); });
    return Stream{data.size(), libbz2_reference::compress(data)};
  }();
  return kRuns;
}

// Ten million zeros in a few dozen bytes of stream, decoded on one core.
const Stream& zeros() {
  static const Stream kZeros{10'000'000, libbz2_reference::compress(Bytes(10'000'000, 0))};
  return kZeros;
}

struct Case {
  std::string name;
  const Stream& (*stream)();
  std::size_t limit;
  bool threads;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class Bzip2Memory : public testing::TestWithParam<Case> {};

// Each case in a process of its own, so that no memory an earlier case freed is there to be taken again unseen.
TEST_P(Bzip2Memory, OutputIsHeldOnceBesidesTheTables) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer keeps freed memory aside and maps its own beside it";
  const Case& c = GetParam();
  const Stream& s = c.stream();
  ThreadedRunner threads;
  ParallelRunner& runner = c.threads ? static_cast<ParallelRunner&>(threads) : sequential_runner();
  std::size_t size = 0;
  const std::size_t peak = peak_growth([&] {
    const auto result = bzip2::decompress(s.stream, c.limit, runner);
    size = result ? result->size() : 0;
    EXPECT_EQ(result.has_value(), s.size <= c.limit);
  });
  if (s.size <= c.limit) {
    EXPECT_EQ(size, s.size);
  }
  const std::size_t output = std::min(c.limit + 1, s.size);
  EXPECT_LE(peak, output + (c.threads ? 4 : 1) * kTablesPerThread + kSlack) << "output " << output;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Bzip2Memory,
    testing::Values(Case{"RunsUnder100Bytes", runs, 100, false}, Case{"RunsUnder100BytesOnThreads", runs, 100, true},
                    Case{"RunsUnder20MB", runs, 20'000'000, false}, Case{"RunsUnder64MiB", runs, 64 * kMiB, false},
                    Case{"RunsUnder64MiBOnThreads", runs, 64 * kMiB, true},
                    Case{"ZerosUnder64MiB", zeros, 64 * kMiB, false}, Case{"ZerosUnder5MB", zeros, 5'000'000, false}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace nimbor::gateway
