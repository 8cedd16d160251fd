#pragma once
// A runner for the bzip2 tests that really runs jobs at once.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2_testing {

// Jobs taken from a shared counter by a few threads started for each batch, so they finish out of order.
class ThreadedRunner final : public ParallelRunner {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) override {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (std::size_t index = next++; index < count; index = next++) job(index);
      });
    }
    for (auto& thread : threads) thread.join();
  }
};

}  // namespace nimbor::gateway::bzip2_testing
