/*
 * Scans a step's actions for the closing of one given link, stopping at the first match.
 */
#pragma once
// Looking for link events among a step's actions.
#include <variant>
#include <vector>

#include "commands/step_actions.hpp"
#include "nimbor/gateway/action.hpp"

namespace nimbor::cli {

// Other actions and closings of other links are skipped; an empty list gives false.
inline bool link_closed(const std::vector<gateway::Action>& actions, const gateway::LinkId& link) {
  for (const auto& action : actions) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    const auto* closed = std::get_if<gateway::link_event::Closed>(&event->event);
    if (closed && closed->link == link) return true;
  }
  return false;
}

}  // namespace nimbor::cli
