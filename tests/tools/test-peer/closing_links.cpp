/*
 * Looks through a step's actions for link data and has the same step close each link it came on.
 */
#include "closing_links.hpp"

#include <vector>

namespace nimbor::test_peer {

void ClosingLinks::on_step(iface::NodeDriver&, iface::NodeStep& step) {
  std::vector<gateway::LinkId> closing;
  for (const auto& action : step.actions()) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    if (const auto* data = std::get_if<gateway::link_event::Data>(&event->event)) closing.push_back(data->link);
  }
  // Runs after the walk, so handle may change the action list.
  for (const auto& link : closing) step.handle(gateway::event::CloseLink{link});
}

}  // namespace nimbor::test_peer
