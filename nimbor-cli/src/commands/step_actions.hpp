#pragma once
// Finding, among the actions of one step, the notification a node-mode command waits for.
#include <variant>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::cli {

// The first action of kind A that `matches` accepts, or nothing.
template <class A, class Matches>
const A* first_of(const std::vector<gateway::Action>& actions, Matches&& matches) {
  for (const auto& action : actions) {
    if (const auto* found = std::get_if<A>(&action); found && matches(*found)) return found;
  }
  return nullptr;
}

template <class A>
const A* first_of(const std::vector<gateway::Action>& actions) {
  return first_of<A>(actions, [](const A&) { return true; });
}

// The first announce of `destination`; announces of other destinations do not count.
inline const gateway::action::AnnounceReceived* announce_of(const std::vector<gateway::Action>& actions,
                                                            const gateway::DestinationHash& destination) {
  return first_of<gateway::action::AnnounceReceived>(
      actions, [&](const gateway::action::AnnounceReceived& announce) { return announce.destination == destination; });
}

// The first event of form F inside a notification W that wraps a variant of forms (a LinkEvent, a
// ResourceEvent).
template <class W, class F>
const F* first_event_of(const std::vector<gateway::Action>& actions) {
  for (const auto& action : actions) {
    const auto* wrapper = std::get_if<W>(&action);
    if (!wrapper) continue;
    if (const auto* form = std::get_if<F>(&wrapper->event)) return form;
  }
  return nullptr;
}

template <class F>
const F* resource_event_of(const std::vector<gateway::Action>& actions) {
  return first_event_of<gateway::action::ResourceEvent, F>(actions);
}

// The first link that came up, whichever it is.
inline const gateway::link_event::Established* first_established(const std::vector<gateway::Action>& actions) {
  return first_event_of<gateway::action::LinkEvent, gateway::link_event::Established>(actions);
}

}  // namespace nimbor::cli
