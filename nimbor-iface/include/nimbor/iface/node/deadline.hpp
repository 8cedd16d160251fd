#pragma once
// The deadline of an exchange loop: computed once when the loop starts and never moved.
#include <chrono>
#include <cstdint>

#include "nimbor/iface/node/clock.hpp"

namespace nimbor::iface {

// Thirty years of 365 days: used when now + timeout does not fit the clock, so the loop has no practical limit.
inline constexpr std::chrono::seconds kUnboundedDeadline{946'080'000};

Instant loop_deadline(Instant now, std::uint64_t timeout_seconds);

}  // namespace nimbor::iface
