#pragma once
// A ParallelRunner on a small pool of threads, for the commands: as many threads as the machine has cores (the
// calling thread among them), started on first use and joined when the runner is destroyed.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "nimbor/gateway/parallel.hpp"

namespace nimbor::iface {

class ThreadRunner final : public gateway::ParallelRunner {
 public:
  ThreadRunner() = default;
  ~ThreadRunner() override;
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;

  // One batch at a time: a second caller waits for the first batch to finish.
  void run(std::size_t count, const std::function<void(std::size_t)>& job) override;

 private:
  void start_threads();
  void work();
  // Runs jobs of the current batch until none is left to start; called and returns with `lock` held.
  void take_jobs(std::unique_lock<std::mutex>& lock);

  std::mutex batch_mutex_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable batch_done_;
  std::vector<std::thread> threads_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
};

}  // namespace nimbor::iface
