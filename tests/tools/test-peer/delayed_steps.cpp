#include "delayed_steps.hpp"

namespace nimbor::test_peer {

void DelayedSteps::add(iface::NodeDriver& node, const iface::NodeStep& step, iface::NodeDriver::StepHandler work) {
  // Every piece waits as long, so the first to come is always the first due: one timer, for it, serves all.
  if (waiting_.empty()) arm(node, delay_);
  waiting_.emplace_back(step.now() + delay_, std::move(work));
}

void DelayedSteps::arm(iface::NodeDriver& node, iface::Duration after) {
  node.add_timeout(after, [this, &node](iface::NodeStep& later) { run_due(node, later); });
}

void DelayedSteps::run_due(iface::NodeDriver& node, iface::NodeStep& step) {
  while (!waiting_.empty() && waiting_.front().first <= step.now()) {
    auto work = std::move(waiting_.front().second);
    waiting_.pop_front();
    work(step);
  }
  if (!waiting_.empty()) arm(node, waiting_.front().first - step.now());
}

}  // namespace nimbor::test_peer
