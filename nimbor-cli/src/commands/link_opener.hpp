#pragma once
// The start of every command that talks to one destination over a link: the link is asked for on the target's
// first announce, and handed to the command in the step where it comes up. Only one link is ever opened, so the
// first that comes up is it.
#include <optional>

#include "nimbor/gateway/identity.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {

class LinkOpener {
 public:
  explicit LinkOpener(gateway::DestinationHash target) : target_(target) {}

  // In a frame's step: opens the link on the target's first announce (an announce of another destination does
  // not count); the link in the one step where it first comes up, nothing in every other.
  std::optional<gateway::LinkId> on_frame(iface::NodeStep& step);
  // In a tick's step: until the link is asked for, asks the mesh for a path to the target.
  void on_tick(iface::NodeStep& step) const;

  // The link, once it is up.
  const std::optional<gateway::LinkId>& link() const { return link_; }

 private:
  gateway::DestinationHash target_;
  bool open_sent_ = false;
  std::optional<gateway::LinkId> link_;
};

}  // namespace nimbor::cli
