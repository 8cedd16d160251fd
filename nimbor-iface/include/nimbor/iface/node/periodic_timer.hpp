#pragma once
// A periodic schedule whose first tick is due at its start. Tick k is due at start + k * period, never
// re-armed from "now", so ticks missed while the loop was busy are taken one per wait until it has caught up.
#include <cstdint>

#include "nimbor/iface/node/clock.hpp"

namespace nimbor::iface {

class PeriodicTimer {
 public:
  PeriodicTimer(Instant start, Duration period) : start_(start), period_(period) {}

  // When the next tick falls due; Instant::max() once the schedule runs past what the clock can hold.
  Instant next_due() const;
  bool due(Instant now) const { return now >= next_due(); }
  // Marks the next tick as delivered.
  void take() { ++taken_; }

 private:
  Instant start_;
  Duration period_;
  std::int64_t taken_ = 0;
};

}  // namespace nimbor::iface
