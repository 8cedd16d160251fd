#pragma once
// The services a real node runs on its links, as the tools outside this system would: a remote-management
// destination answering "/status" and "/path", and an executor of "command" that runs nothing and answers with
// a canned result. Who may ask is the engine's allow-list; what comes back is the script's.
#include <chrono>
#include <map>
#include <string>

#include "delayed_steps.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "peer_node.hpp"

namespace nimbor::test_peer {

struct RequestScript {
  // The response data for each request path; a path missing here is not answered.
  std::map<std::string, Bytes> replies;
  std::chrono::milliseconds delay{0};  // every answer is written this late
  bool answer = true;                  // false: requests are heard but never answered
};

// The replies of a node with two interfaces and two paths, and of a command that printed to both outputs.
RequestScript default_request_script();

// Prints "request <path> <data hex, or its length when long> <requester hex or anonymous>" for every request the engine
// lets through, then answers it as the script says.
class RequestServices final : public Responder {
 public:
  explicit RequestServices(RequestScript script);
  void on_step(iface::NodeDriver& node, iface::NodeStep& step) override;

 private:
  RequestScript script_;
  DelayedSteps later_;
  std::map<gateway::Hash16, std::string> paths_;  // by path hash
};

}  // namespace nimbor::test_peer
