/*
 * Runs a batch of indexed jobs on worker threads and the calling thread together. run publishes
 * the batch under mutex_, then it and the woken workers draw indices through take_jobs until none
 * remain. Workers outlive the batch, parked until the next one or destruction.
 */
#include "nimbor/iface/thread_runner.hpp"

#include <utility>

namespace nimbor::iface {

ThreadRunner::~ThreadRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ThreadRunner::start_threads() {
  // The caller of run works too, so 8 cores get 7 threads; 0 or 1 starts none.
  const unsigned cores = std::thread::hardware_concurrency();
  for (unsigned i = 1; i < cores; ++i) threads_.emplace_back([this] { work(); });
}

void ThreadRunner::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  std::lock_guard batch(batch_mutex_);
  std::unique_lock lock(mutex_);
  if (threads_.empty()) start_threads();
  job_ = &job;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  failure_ = nullptr;
  work_ready_.notify_all();
  take_jobs(lock);
  // Indices can run out while workers are still inside jobs, and job_ points at the caller's
  // function.
  batch_done_.wait(lock, [this] { return finished_ == count_; });
  job_ = nullptr;
  count_ = 0;
  next_ = 0;
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ThreadRunner::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    take_jobs(lock);
  }
}

void ThreadRunner::take_jobs(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const std::size_t index = next_++;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job_)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // The first failure is kept for run to rethrow; the remaining jobs still run.
    if (failure && !failure_) failure_ = failure;
    if (++finished_ == count_) batch_done_.notify_all();
  }
}

}  // namespace nimbor::iface
