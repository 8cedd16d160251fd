#pragma once
// Holds back the proof that answers a data packet for a while before writing it.
#include <chrono>

#include "peer_node.hpp"

namespace nimbor::test_peer {

class DelayedProofs final : public Responder {
 public:
  explicit DelayedProofs(std::chrono::milliseconds delay) : delay_(delay) {}
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;

 private:
  std::chrono::milliseconds delay_;
};

}  // namespace nimbor::test_peer
