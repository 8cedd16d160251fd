#pragma once
// The loop's monotonic clock. Tests substitute a clock they move by hand, so catch-up and deadlines can be
// checked without sleeping.
#include <chrono>

namespace nimbor::iface {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The longest the loop waits for anything in one go: a timer set further off is cut short and set anew, and a
// run without a deadline bounds its final flush by it, so a peer that never reads cannot hold the run forever.
inline constexpr Duration kLongestWait = std::chrono::hours(24);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The operating system's monotonic clock.
const Clock& monotonic_clock();

}  // namespace nimbor::iface
