#pragma once
// A select over several branches that loses nothing: each branch is examined without waiting and hands over its
// item only when it is the one taken, so a branch not taken keeps what it holds for a later wait. Which branch
// is examined first is drawn anew on every look, with equal chance.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>

#include "exchange/clock.hpp"
#include "exchange/periodic_timer.hpp"
#include "exchange/wakeup.hpp"

namespace nimbor::cli {

// The fair draw of the first branch to examine.
class BranchChooser {
 public:
  BranchChooser();  // seeded from the operating system
  explicit BranchChooser(std::uint64_t seed) : rng_(seed) {}
  std::size_t first(std::size_t branches);

 private:
  std::mt19937_64 rng_;
};

// What every wait of one exchange loop shares: its executor, clock, wakeup, draw and deadline.
class LoopContext {
 public:
  LoopContext(asio::any_io_executor executor, const Clock& clock)
      : executor_(executor), clock_(clock), wakeup_(executor) {}
  LoopContext(asio::any_io_executor executor, const Clock& clock, std::uint64_t seed)
      : executor_(executor), clock_(clock), wakeup_(executor), chooser_(seed) {}

  const asio::any_io_executor& executor() const { return executor_; }
  const Clock& clock() const { return clock_; }
  LoopWakeup& wakeup() { return wakeup_; }
  BranchChooser& chooser() { return chooser_; }
  // Looked at only when the loop would otherwise wait; none for the listeners.
  std::optional<Instant> deadline;

  // True when the loop, about to wait, finds its deadline passed.
  bool expired(Instant now) const { return deadline && now >= *deadline; }
  // Waits for a wakeup, for `until` or for the deadline, whichever comes first.
  asio::awaitable<void> wait(Instant until);

 private:
  asio::any_io_executor executor_;
  const Clock& clock_;
  LoopWakeup wakeup_;
  BranchChooser chooser_;
};

class SelectBranch {
 public:
  virtual ~SelectBranch() = default;
  // Takes the branch's item when it is ready; false when the branch would have to wait.
  virtual bool try_take(Instant now) = 0;
  // When the branch falls due by the clock alone; max() for a branch that waits on something else.
  virtual Instant due_at() const { return Instant::max(); }
  // Asks for a wakeup once the branch may have become ready by something other than the clock.
  virtual void arm(const LoopWakeup&) {}
};

// A periodic timer as a branch: ready while a tick is due.
class TimerBranch final : public SelectBranch {
 public:
  explicit TimerBranch(PeriodicTimer& timer) : timer_(timer) {}
  bool try_take(Instant now) override;
  Instant due_at() const override { return timer_.next_due(); }

 private:
  PeriodicTimer& timer_;
};

// The index of the branch taken, or nothing when the deadline has passed and no branch is ready.
asio::awaitable<std::optional<std::size_t>> select_branch(std::span<SelectBranch* const> branches, LoopContext& loop);

}  // namespace nimbor::cli
