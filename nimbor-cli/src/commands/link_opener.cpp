#include "commands/link_opener.hpp"

#include "commands/step_actions.hpp"

namespace nimbor::cli {

std::optional<gateway::LinkId> LinkOpener::on_frame(iface::NodeStep& step) {
  if (!open_sent_ && announce_of(step.actions(), target_)) {
    open_sent_ = true;
    step.handle(gateway::event::OpenLink{target_});
  }
  if (link_) return std::nullopt;
  const auto* established = first_established(step.actions());
  if (!established) return std::nullopt;
  link_ = established->link;
  return link_;
}

void LinkOpener::on_tick(iface::NodeStep& step) const {
  if (!open_sent_) step.handle(gateway::event::RequestPath{target_});
}

}  // namespace nimbor::cli
