#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <mutex>

#include "exchange/select.hpp"
#include "exchange_test_support.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::run_to_end;

// A queue that wakes the loop when it gets an item, as a link's channel does.
class QueueBranch final : public SelectBranch {
 public:
  void push(int item) {
    std::weak_ptr<void> notifier;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(item);
      notifier = std::exchange(armed_, {});
    }
    LoopWakeup::notify(notifier);
  }
  bool try_take(Instant) override {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    taken_ = items_.front();
    items_.pop_front();
    return true;
  }
  void arm(const LoopWakeup& wakeup) override {
    std::lock_guard lock(mutex_);
    armed_ = wakeup.notifier();
  }
  int taken() const { return taken_; }

 private:
  std::mutex mutex_;
  std::deque<int> items_;
  std::weak_ptr<void> armed_;
  int taken_ = -1;
};

TEST(SelectTest, BothReadyEachTakenAboutHalfTheTimeAndTheOtherKeepsItsItem) {
  asio::io_context context;
  ManualClock clock;
  LoopContext loop(context.get_executor(), clock);
  // Far more ticks due than selects, and the queue always holds frames: both branches are ready at every look.
  PeriodicTimer timer(clock.now(), 1ms);
  clock.advance(1h);
  TimerBranch ticks(timer);
  QueueBranch frames;
  constexpr int kLooks = 4000;
  for (int i = 0; i < kLooks; ++i) frames.push(i);
  std::array<SelectBranch*, 2> branches{&ticks, &frames};

  int tick_count = 0;
  int frame_count = 0;
  for (int i = 0; i < kLooks; ++i) {
    auto taken = run_to_end(context, select_branch(branches, loop));
    ASSERT_TRUE(taken.has_value());
    if (*taken == 0) {
      ++tick_count;
    } else {
      // Frames come in order: none was swallowed by a look that took the tick.
      EXPECT_EQ(frames.taken(), frame_count);
      ++frame_count;
    }
  }
  EXPECT_GT(tick_count, kLooks * 45 / 100);
  EXPECT_GT(frame_count, kLooks * 45 / 100);
}

TEST(SelectTest, ReadyBranchWinsOverPassedDeadline) {
  asio::io_context context;
  ManualClock clock;
  LoopContext loop(context.get_executor(), clock, 7);
  QueueBranch frames;
  frames.push(1);
  std::array<SelectBranch*, 1> branches{&frames};
  loop.deadline = clock.now() - 1s;

  EXPECT_EQ(run_to_end(context, select_branch(branches, loop)), 0u);
  EXPECT_EQ(run_to_end(context, select_branch(branches, loop)), std::nullopt);
}

}  // namespace
}  // namespace nimbor::cli
