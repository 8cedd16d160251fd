#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "exchange/deadline.hpp"
#include "exchange/periodic_timer.hpp"
#include "exchange/select.hpp"
#include "exchange_test_support.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::run_to_end;

// One look of a select over the timer alone, with a deadline of "now": true when a tick was taken, false when
// the select would have had to wait.
bool tick_ready(asio::io_context& context, PeriodicTimer& timer, ManualClock& clock) {
  LoopContext loop(context.get_executor(), clock, 1);
  loop.deadline = clock.now();
  TimerBranch branch(timer);
  std::array<SelectBranch*, 1> branches{&branch};
  auto taken = run_to_end(context, select_branch(branches, loop));
  return taken.has_value();
}

TEST(PeriodicTimerTest, FirstTickAtOnceThenMissedTicksOnePerWaitUntilCaughtUp) {
  asio::io_context context;
  ManualClock clock;
  PeriodicTimer timer(clock.now(), 200ms);
  EXPECT_TRUE(tick_ready(context, timer, clock));
  EXPECT_FALSE(tick_ready(context, timer, clock));

  // The loop was busy for a second: the five ticks due meanwhile come one per wait, none skipped.
  clock.advance(1s);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tick_ready(context, timer, clock)) << "tick " << i;
  EXPECT_FALSE(tick_ready(context, timer, clock));

  // The schedule stays on start + k * period, not on the time the late ticks were taken.
  clock.advance(199ms);
  EXPECT_FALSE(tick_ready(context, timer, clock));
  clock.advance(1ms);
  EXPECT_TRUE(tick_ready(context, timer, clock));
}

TEST(PeriodicTimerTest, ScheduleBeyondTheClockNeverFallsDue) {
  PeriodicTimer timer(Instant::max() - 1s, 1h);
  EXPECT_EQ(timer.next_due(), Instant::max() - 1s);
  timer.take();
  EXPECT_EQ(timer.next_due(), Instant::max());
}

struct DeadlineCase {
  std::string name;
  Instant now;
  std::uint64_t timeout;
  Instant expected;
  friend void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }
};

class LoopDeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(LoopDeadlineTest, ComputesOnceFromNow) {
  EXPECT_EQ(loop_deadline(GetParam().now, GetParam().timeout), GetParam().expected);
}

const Instant kStart{std::chrono::hours(1)};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The largest whole number of seconds that a nanosecond clock can still add to kStart.
const std::uint64_t kRoomAtStart =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - kStart).count());

INSTANTIATE_TEST_SUITE_P(
    Timeouts, LoopDeadlineTest,
    ::testing::Values(DeadlineCase{"zero_is_now", kStart, 0, kStart},
                      DeadlineCase{"default_twelve", kStart, 12, kStart + 12s},
                      DeadlineCase{"largest_that_fits", kStart, kRoomAtStart,
                                   kStart + std::chrono::seconds(static_cast<std::int64_t>(kRoomAtStart))},
                      DeadlineCase{"one_past_what_fits", kStart, kRoomAtStart + 1, kStart + kUnboundedDeadline},
                      DeadlineCase{"above_signed_range", kStart, kU64Max / 2 + 1, kStart + kUnboundedDeadline},
                      DeadlineCase{"u64_max", kStart, kU64Max, kStart + kUnboundedDeadline},
                      DeadlineCase{"fallback_itself_too_far", Instant::max() - 10s, kU64Max, Instant::max()}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nimbor::cli
