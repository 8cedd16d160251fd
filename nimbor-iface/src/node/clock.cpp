/*
 * Supplies one shared clock, built on first use, whose time never runs backwards.
 */
#include "nimbor/iface/node/clock.hpp"

namespace nimbor::iface {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& monotonic_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace nimbor::iface
