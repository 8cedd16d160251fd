#pragma once
// A node on the project's own engine behind a TCP server link: it announces one destination and hands every
// step's actions to its responders, which decide what is written back.
#include <asio/awaitable.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/tcp/link.hpp"
#include "options.hpp"

namespace nimbor::test_peer {

class PeerNode;

// The completion of a spawned task: a failure is printed, not swallowed.
void report_failure(const char* task, std::exception_ptr error);

// Looks at the actions of one inbound frame before they are written; may take Send actions out of the list to
// write them later itself, or to drop them.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void on_step(PeerNode& node, std::vector<gateway::Action>& actions) = 0;
};

class PeerNode {
 public:
  PeerNode(iface::InterfaceHandle link, const Options& options);

  const gateway::DestinationHash& destination() const { return destination_; }
  gateway::Gateway& gateway() { return gateway_; }
  const Options& options() const { return options_; }
  void add_responder(std::unique_ptr<Responder> responder) { responders_.push_back(std::move(responder)); }

  // Serves frames until the link closes; announces and ticks meanwhile.
  asio::awaitable<void> run();
  // Writes the frames of these actions, waiting for room.
  asio::awaitable<void> write(std::vector<gateway::Action> actions);

 private:
  asio::awaitable<void> announce_loop();

  crypto::OsRandom random_;
  iface::InterfaceHandle link_;
  Options options_;
  gateway::Gateway gateway_;
  gateway::DestinationHash destination_;
  std::vector<std::unique_ptr<Responder>> responders_;
};

}  // namespace nimbor::test_peer
