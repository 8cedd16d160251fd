#pragma once
// Requests and responses over links: sending them, and what a received one must pass before the application
// hears of it (its form, the access policy, a replay, a response without its request on that link). The state
// kept per link is the LinkRecord's `requests`; the forms are in request_forms.hpp.
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/links.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/request_forms.hpp"

namespace nimbor::gateway {

class Requests {
 public:
  // Links to send on come from `links`.
  Requests(LocalNode& node, Links& links) : node_(&node), links_(&links) {}

  std::vector<Action> send_request(const event::SendRequest& send);
  std::vector<Action> send_response(const event::SendResponse& send);
  // Handlers of the Request and Response link contexts; both write the link's request state.
  std::vector<Action> on_request(const LinkPacket& packet);
  std::vector<Action> on_response(const LinkPacket& packet);
  // Drops the requests whose sender no longer waits for them.
  void tick(Instant now);

 private:
  friend struct GatewayTesting;

  LocalNode* node_;
  Links* links_;
  // Nothing in the program changes it; test peers may.
  RequestPolicy policy_ = RequestPolicy::allow_all();
};

}  // namespace nimbor::gateway
