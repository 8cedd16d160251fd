// bzip2 of 64 MiB, one-core libbz2 beside the engine's compress and decompress on a thread pool. Each iteration is
// one round of both, in alternating order, so a busy machine slows both alike; the speed-up is the median of the
// rounds' ratios. Counters are seconds per 64 MiB.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bzip2_samples.hpp"
#include "libbz2_reference.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/iface/thread_runner.hpp"

namespace {

using namespace nimbor;
using Clock = std::chrono::steady_clock;

// 64 << 20 is 67,108,864 bytes, which fits the unsigned lengths that libbz2's buffer call takes.
constexpr std::size_t kSize = std::size_t{64} << 20;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Both buffers are built on the first call, whichever kind is asked for, and live until the
// process ends, so the returned references stay valid. Any kind other than 0 gives the random
// bytes.
const Bytes& sample(int kind) {
  static const Bytes text = bzip2_samples::text_like(kSize);
  static const Bytes random = bzip2_samples::random_bytes(kSize);
  return kind == 0 ? text : random;
}

// The size must be the exact length of the original data: libbz2 fails if the output needs more
// room, and the buffer is not trimmed to the length it reports.
Bytes libbz2_decompress(ByteView stream, std::size_t size) {
  Bytes out(size);
  auto length = static_cast<unsigned>(size);
  // libbz2 takes its source as a non-const pointer, hence the const_cast.
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(stream.data())),
                                 static_cast<unsigned>(stream.size()), 0, 0) != BZ_OK) {
    throw std::runtime_error("libbz2 failed");
  }
  return out;
}

template <class F>
double seconds(F&& work) {
  const auto start = Clock::now();
  // The result is a temporary destroyed at the end of this statement, so freeing it counts towards
  // the time on both sides.
  benchmark::DoNotOptimize(work());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's vector keeps its order. The input must not be empty; for an
// even count this takes the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds of (one core, pool) in alternating order; the pool's time is the benchmark's time.
template <class OneCore, class Pool>
void rounds(benchmark::State& state, OneCore&& one_core, Pool&& pool) {
  std::vector<double> one_core_times;
  std::vector<double> pool_times;
  std::vector<double> ratios;
  bool pool_first = false;
  for (auto _ : state) {
    double single = 0;
    double parallel = 0;
    if (pool_first) {
      parallel = seconds(pool);
      single = seconds(one_core);
    } else {
      single = seconds(one_core);
      parallel = seconds(pool);
    }
    pool_first = !pool_first;
    state.SetIterationTime(parallel);
    one_core_times.push_back(single);
    pool_times.push_back(parallel);
    // Dividing within a round pairs times taken under similar load. Single times 10, 12, 20
    // against pool times 2, 3, 4 give ratios 5, 4, 5 and a median of 5, while dividing the medians
    // would give 12 / 3 = 4.
    ratios.push_back(single / parallel);
  }
  state.counters["one_core_s"] = median(one_core_times);
  state.counters["pool_s"] = median(pool_times);
  state.counters["speedup"] = median(ratios);
}

void BM_Compress(benchmark::State& state) {
  const Bytes& data = sample(static_cast<int>(state.range(0)));
  iface::ThreadRunner runner;
  // Checked once before the timed rounds: equal streams mean both sides did the same work.
  if (*gateway::bzip2::compress(data, kNoLimit, runner) != libbz2_reference::compress(data)) {
    state.SkipWithError("the streams differ");
    return;
  }
  rounds(
      state, [&] { return libbz2_reference::compress(data); },
      [&] { return gateway::bzip2::compress(data, kNoLimit, runner); });
  state.SetLabel(state.range(0) == 0 ? "64 MiB text" : "64 MiB random");
}

void BM_Decompress(benchmark::State& state) {
  const Bytes& data = sample(static_cast<int>(state.range(0)));
  // Both decoders read this one libbz2 stream, so they get identical input.
  const Bytes stream = libbz2_reference::compress(data);
  iface::ThreadRunner runner;
  const auto check = gateway::bzip2::decompress(stream, data.size(), runner);
  if (!check || *check != data) {
    state.SkipWithError("the data differs");
    return;
  }
  rounds(
      state, [&] { return libbz2_decompress(stream, data.size()); },
      [&] { return gateway::bzip2::decompress(stream, data.size(), runner); });
  state.SetLabel(state.range(0) == 0 ? "64 MiB text" : "64 MiB random");
}

// One small compressed stream piece as channel stream data carries it (about 200 bytes of stream for 1 KiB of
// data), decoded by the engine beside a fresh libbz2 decoder set up and torn down for it.
void BM_SmallPiece(benchmark::State& state) {
  const Bytes data = bzip2_samples::text_like(1024);
  const Bytes stream = libbz2_reference::compress(data);
  const bool engine = state.range(0) == 0;
  for (auto _ : state) {
    if (engine) {
      benchmark::DoNotOptimize(gateway::bzip2::decompress(stream, 65'536, gateway::sequential_runner()));
    } else {
      benchmark::DoNotOptimize(libbz2_decompress(stream, data.size()));
    }
  }
  state.SetLabel(std::to_string(stream.size()) + " bytes of stream, " + (engine ? "engine" : "fresh libbz2"));
}

BENCHMARK(BM_SmallPiece)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
