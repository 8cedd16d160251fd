#pragma once
// The loop's monotonic clock. Tests substitute a clock they move by hand, so catch-up and deadlines can be
// checked without sleeping.
#include <chrono>

namespace nimbor::iface {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The operating system's monotonic clock.
const Clock& monotonic_clock();

}  // namespace nimbor::iface
