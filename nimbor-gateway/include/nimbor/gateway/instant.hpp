#pragma once
// The engine's notion of time: a monotonic time point handed in by the caller, never read from a clock.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

namespace nimbor::gateway {

struct Instant {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000

  static Instant from_duration(std::chrono::nanoseconds since_origin);
  // A time point of std::chrono::steady_clock, as the callers read it.
  static Instant from_steady(std::chrono::steady_clock::time_point point);

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;

  // This instant plus whole seconds; saturates rather than wrapping.
  Instant plus_secs(std::uint64_t seconds) const;
  // This instant minus whole seconds, or nothing when that lies before the origin.
  std::optional<Instant> minus_secs(std::uint64_t seconds) const;
};

// Whole seconds from `earlier` to `now`; 0 when `earlier` lies after `now`.
std::uint64_t age_secs(Instant now, Instant earlier);

}  // namespace nimbor::gateway
