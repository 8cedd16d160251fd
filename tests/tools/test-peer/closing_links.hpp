#pragma once
// Closes every link as soon as data arrives on it, as a far side that hangs up in the middle of a stream.
#include "peer_node.hpp"

namespace nimbor::test_peer {

class ClosingLinks final : public Responder {
 public:
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;
};

}  // namespace nimbor::test_peer
