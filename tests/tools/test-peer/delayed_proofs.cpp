#include "delayed_proofs.hpp"

#include <algorithm>
#include <memory>

namespace nimbor::test_peer {

void DelayedProofs::on_step(iface::NodeDriver& node, iface::NodeStep& step) {
  auto& actions = step.actions();
  const bool answers_data = std::any_of(actions.begin(), actions.end(), [](const gateway::Action& action) {
    return std::holds_alternative<gateway::action::DataReceived>(action);
  });
  if (!answers_data) return;
  // The only frame that a data packet makes the engine send is its proof.
  auto proof = std::make_shared<std::vector<gateway::Action>>();
  std::erase_if(actions, [&](gateway::Action& action) {
    if (!std::holds_alternative<gateway::action::Send>(action)) return false;
    proof->push_back(std::move(action));
    return true;
  });
  later_.add(node, step, [proof](iface::NodeStep& later) {
    for (auto& action : *proof) later.actions().push_back(std::move(action));
  });
}

}  // namespace nimbor::test_peer
