#pragma once
// Holds back the proof that answers a data packet for a while before writing it.
#include <chrono>

#include "delayed_steps.hpp"
#include "peer_node.hpp"

namespace nimbor::test_peer {

class DelayedProofs final : public Responder {
 public:
  explicit DelayedProofs(std::chrono::milliseconds delay) : later_(delay) {}
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;

 private:
  DelayedSteps later_;
};

}  // namespace nimbor::test_peer
