#pragma once
// Holds back the proof that answers a data packet for a while before writing it.
#include <asio/any_io_executor.hpp>
#include <chrono>

#include "peer_node.hpp"

namespace nimbor::test_peer {

class DelayedProofs final : public Responder {
 public:
  DelayedProofs(asio::any_io_executor executor, std::chrono::milliseconds delay)
      : executor_(std::move(executor)), delay_(delay) {}
  void on_step(PeerNode& node, std::vector<gateway::Action>& actions) override;

 private:
  asio::any_io_executor executor_;
  std::chrono::milliseconds delay_;
};

}  // namespace nimbor::test_peer
