#pragma once
// A node on the project's own engine behind a TCP server link, driven by the node driver: it announces its
// destination and its remote-management destination and hands every inbound frame's actions to its responders, which
// decide what is written back.
#include <memory>
#include <vector>

#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "nimbor/iface/runtime.hpp"
#include "options.hpp"

namespace nimbor::test_peer {

// Looks at the actions of one inbound frame before they are written; may take Send actions out of the step to
// write them later itself, or to drop them.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void on_step(iface::NodeDriver& node, iface::NodeStep& step) = 0;
};

class PeerNode {
 public:
  PeerNode(iface::Runtime& runtime, iface::InterfaceHandle link, gateway::Identity identity, const Options& options);

  const gateway::DestinationHash& destination() const { return destination_; }
  gateway::Gateway& gateway() { return node_.engine(); }
  void add_responder(std::unique_ptr<Responder> responder) { responders_.push_back(std::move(responder)); }

  // Serves frames and announces until the link closes.
  asio::awaitable<void> run();

 private:
  iface::NodeDriver node_;
  Options options_;
  gateway::DestinationHash destination_;
  gateway::DestinationHash management_;
  std::vector<std::unique_ptr<Responder>> responders_;
};

}  // namespace nimbor::test_peer
