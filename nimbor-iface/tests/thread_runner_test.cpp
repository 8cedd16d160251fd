/*
 * Checks that ThreadRunner::run calls its job once for each index below the given count, on
 * several threads at once, and returns only when the batch is over. The job lambdas capture local
 * counters by reference, so the tests themselves rely on run blocking until the last job has
 * finished. One runner is reused after an empty batch, after a throwing job and by two callers at
 * the same time.
 */
#include "nimbor/iface/thread_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nimbor::iface {
namespace {

TEST(ThreadRunner, RunsEveryJobOnceAcrossBatches) {
  ThreadRunner runner;
  for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> calls(count);
    runner.run(count, [&](std::size_t index) { ++calls[index]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << "job " << i << " of " << count;
  }
}

TEST(ThreadRunner, JobsRunOnSeveralThreadsAtOnce) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
  ThreadRunner runner;
  // Each job waits until a second one has started, which can only happen if two run at the same time.
  std::atomic<int> started{0};
  // Both job threads insert into the set, so they need the mutex; the test thread reads it without
  // one because run has returned by then.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runner.run(2, [&](std::size_t) {
    ++started;
    while (started.load() < 2) std::this_thread::yield();
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(threads.size(), 2u);
}

TEST(ThreadRunner, AFailingJobIsReportedAfterTheOthersFinish) {
  ThreadRunner runner;
  std::atomic<int> finished{0};
  EXPECT_THROW(runner.run(50,
                          [&](std::size_t index) {
                            // Only index 3 of 0 to 49 throws, which leaves 49 increments; a batch
                            // cut short by the throw would show fewer.
                            if (index == 3) throw std::runtime_error("job failed");
                            ++finished;
                          }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 49);
  // The runner is still usable afterwards.
  std::atomic<int> again{0};
  runner.run(10, [&](std::size_t) { ++again; });
  EXPECT_EQ(again.load(), 10);
}

TEST(ThreadRunner, BatchesFromTwoCallersDoNotMix) {
  ThreadRunner runner;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  std::thread other([&] { runner.run(500, [&](std::size_t) { ++second; }); });
  runner.run(500, [&](std::size_t) { ++first; });
  other.join();
  EXPECT_EQ(first.load(), 500);
  EXPECT_EQ(second.load(), 500);
}

}  // namespace
}  // namespace nimbor::iface
