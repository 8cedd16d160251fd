/*
 * Supplies a shared ParallelRunner that runs each job on the calling thread, one after another in
 * index order.
 */
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway {

namespace {

class SequentialRunner final : public ParallelRunner {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) override {
    for (std::size_t index = 0; index < count; ++index) job(index);
  }
};

}  // namespace

ParallelRunner& sequential_runner() {
  static SequentialRunner runner;
  return runner;
}

}  // namespace nimbor::gateway
