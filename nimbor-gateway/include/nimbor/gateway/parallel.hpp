#pragma once
// Where independent jobs run. The engine has no threads of its own: whoever drives it hands in a runner, and the
// engine splits heavy work (bzip2) into jobs for it.
#include <cstddef>
#include <functional>

namespace nimbor::gateway {

// Runs `count` independent jobs, each called once with its index, and returns when all have finished. Jobs may run
// at the same time and in any order; they must not call `run` on the same runner. An exception thrown by a job is
// thrown again from `run` once every job has finished.
class ParallelRunner {
 public:
  virtual ~ParallelRunner() = default;
  virtual void run(std::size_t count, const std::function<void(std::size_t)>& job) = 0;
};

// Runs the jobs one after another, in index order, on the calling thread.
ParallelRunner& sequential_runner();

}  // namespace nimbor::gateway
