#include "nimbor/iface/node/deadline.hpp"

namespace nimbor::iface {
namespace {

// now + span, or nothing when the sum would run past the clock's range (durations are signed).
bool fits_after(Instant now, std::uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Instant::max() - now).count();
  return room >= 0 && seconds <= static_cast<std::uint64_t>(room);
}

}  // namespace

Instant loop_deadline(Instant now, std::uint64_t timeout_seconds) {
  if (fits_after(now, timeout_seconds)) return now + std::chrono::seconds(static_cast<std::int64_t>(timeout_seconds));
  if (fits_after(now, static_cast<std::uint64_t>(kUnboundedDeadline.count()))) return now + kUnboundedDeadline;
  return Instant::max();
}

}  // namespace nimbor::iface
