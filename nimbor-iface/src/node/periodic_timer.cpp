/*
 * Computes when a periodic timer is next due, giving the largest Instant where the multiplication
 * would overflow.
 */
#include "nimbor/iface/node/periodic_timer.hpp"

namespace nimbor::iface {

Instant PeriodicTimer::next_due() const {
  const Duration room = Instant::max() - start_;
  if (period_.count() > 0 && taken_ > room.count() / period_.count()) return Instant::max();
  return start_ + period_ * taken_;
}

}  // namespace nimbor::iface
