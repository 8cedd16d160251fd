#pragma once
// Work held back for a fixed delay and done in the order it came, on one timer of the node at a time: a node
// holds only a few timers, and a peer may hold back many answers at once.
#include <chrono>
#include <deque>
#include <utility>

#include "nimbor/iface/node/driver.hpp"

namespace nimbor::test_peer {

class DelayedSteps {
 public:
  explicit DelayedSteps(std::chrono::milliseconds delay) : delay_(delay) {}
  // `work` is done in a later step, `delay` after the step that hands it over.
  void add(iface::NodeDriver& node, const iface::NodeStep& step, iface::NodeDriver::StepHandler work);

 private:
  void arm(iface::NodeDriver& node, iface::Duration after);
  void run_due(iface::NodeDriver& node, iface::NodeStep& step);

  std::chrono::milliseconds delay_;
  std::deque<std::pair<iface::Instant, iface::NodeDriver::StepHandler>> waiting_;
};

}  // namespace nimbor::test_peer
