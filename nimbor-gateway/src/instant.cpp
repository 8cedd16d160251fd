/*
 * Converts durations and steady-clock points into whole seconds plus nanoseconds, and does
 * arithmetic that clamps or reports failure where unsigned seconds would wrap.
 */
#include "nimbor/gateway/instant.hpp"

#include <limits>

namespace nimbor::gateway {

namespace {
constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
}

Instant Instant::from_duration(std::chrono::nanoseconds since_origin) {
  const auto count = since_origin.count();
  // Zero and negative durations give the default Instant, so the unsigned cast below sees positive
  // counts only.
  if (count <= 0) return {};
  const auto total = static_cast<std::uint64_t>(count);
  return {total / kNanosPerSec, static_cast<std::uint32_t>(total % kNanosPerSec)};
}

Instant Instant::from_steady(std::chrono::steady_clock::time_point point) {
  return from_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()));
}

Instant Instant::plus_secs(std::uint64_t seconds) const {
  // Testing against the remaining room avoids the overflow itself; a sum that won't fit stays at
  // the maximum.
  if (secs > std::numeric_limits<std::uint64_t>::max() - seconds)
    return {std::numeric_limits<std::uint64_t>::max(), nanos};
  return {secs + seconds, nanos};
}

std::optional<Instant> Instant::minus_secs(std::uint64_t seconds) const {
  if (secs < seconds) return std::nullopt;
  return Instant{secs - seconds, nanos};
}

std::uint64_t age_secs(Instant now, Instant earlier) {
  if (earlier >= now) return 0;
  std::uint64_t whole = now.secs - earlier.secs;
  // Borrow for an unfinished second: from 7 s 900 ns to 10 s 100 ns, 3 becomes 2.
  if (now.nanos < earlier.nanos) --whole;
  return whole;
}

}  // namespace nimbor::gateway
