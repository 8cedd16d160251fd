#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "nimbor/iface/node/deadline.hpp"
#include "nimbor/iface/node/periodic_timer.hpp"

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;

TEST(PeriodicTimerTest, FirstTickAtOnceThenMissedTicksOneAtATimeUntilCaughtUp) {
  const Instant start{std::chrono::hours(1)};
  PeriodicTimer timer(start, 200ms);
  auto take_if_due = [&](Instant now) {
    if (!timer.due(now)) return false;
    timer.take();
    return true;
  };
  EXPECT_TRUE(take_if_due(start));
  EXPECT_FALSE(take_if_due(start));

  // The loop was busy for a second: the five ticks due meanwhile come one at a time, none skipped.
  const Instant late = start + 1s;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(take_if_due(late)) << "tick " << i;
  EXPECT_FALSE(take_if_due(late));

  // The schedule stays on start + k * period, not on the time the late ticks were taken.
  EXPECT_FALSE(take_if_due(late + 199ms));
  EXPECT_TRUE(take_if_due(late + 200ms));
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
}  // namespace nimbor::iface
