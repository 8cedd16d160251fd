/*
 * Polls a set of branches in a circle from a random start and sleeps only when none is ready. A
 * look takes at most one item. The wait after it ends at a wakeup, the earliest due time or the
 * loop's deadline, and then the look starts over.
 */
#include "exchange/select.hpp"

#include <algorithm>

namespace nimbor::cli {

BranchChooser::BranchChooser() : rng_(std::random_device{}()) {}

std::size_t BranchChooser::first(std::size_t branches) {
  // Both bounds are inclusive: three branches draw 0, 1 or 2.
  return std::uniform_int_distribution<std::size_t>(0, branches - 1)(rng_);
}

asio::awaitable<void> LoopContext::wait(Instant until) {
  co_await wakeup_.wait(deadline ? std::min(until, *deadline) : until, clock_);
}

bool TimerBranch::try_take(Instant now) {
  if (!timer_.due(now)) return false;
  timer_.take();
  return true;
}

asio::awaitable<std::optional<std::size_t>> select_branch(std::span<SelectBranch* const> branches, LoopContext& loop) {
  const std::size_t n = branches.size();
  for (;;) {
    const std::size_t start = loop.chooser().first(n);
    const Instant now = loop.clock().now();
    for (std::size_t i = 0; i < n; ++i) {
      // With three branches and a start of 2, the order is 2, 0, 1.
      const std::size_t index = (start + i) % n;
      if (branches[index]->try_take(now)) co_return index;
    }
    // Only a loop that would otherwise wait looks at its deadline, so a result due at the same time wins.
    if (loop.expired(now)) co_return std::nullopt;
    Instant wake_at = Instant::max();
    for (SelectBranch* branch : branches) {
      branch->arm(loop.wakeup());
      wake_at = std::min(wake_at, branch->due_at());
    }
    co_await loop.wait(wake_at);
  }
}

}  // namespace nimbor::cli
