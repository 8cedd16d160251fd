#include "delayed_proofs.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace nimbor::test_peer {

void DelayedProofs::on_step(PeerNode& node, std::vector<gateway::Action>& actions) {
  const bool answers_data = std::any_of(actions.begin(), actions.end(), [](const gateway::Action& action) {
    return std::holds_alternative<gateway::action::DataReceived>(action);
  });
  if (!answers_data) return;
  // The only frame that a data packet makes the engine send is its proof.
  std::vector<gateway::Action> proof;
  std::erase_if(actions, [&](gateway::Action& action) {
    if (!std::holds_alternative<gateway::action::Send>(action)) return false;
    proof.push_back(std::move(action));
    return true;
  });
  auto later = [](asio::any_io_executor executor, PeerNode& peer, std::chrono::milliseconds delay,
                  std::vector<gateway::Action> frames) -> asio::awaitable<void> {
    asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_await peer.write(std::move(frames));
  };
  asio::co_spawn(executor_, later(executor_, node, delay_, std::move(proof)),
                 [](std::exception_ptr error) { report_failure("a delayed proof", error); });
}

}  // namespace nimbor::test_peer
