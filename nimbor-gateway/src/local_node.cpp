/*
 * Tracks what a node owns: its identity, its attached interfaces and the destinations registered
 * under that identity. Registration derives a hash from the name and the identity, and that hash
 * is the key for later lookups. Broadcasting sends nothing itself; it returns one send action per
 * attached interface.
 */
#include "nimbor/gateway/local_node.hpp"

#include <algorithm>
#include <utility>

namespace nimbor::gateway {

// Stores the address of `random`, so the source must outlive the node.
LocalNode::LocalNode(Identity identity, bool transport, Instant now, crypto::RandomSource& random)
    : random_(&random),
      identity_(std::move(identity)),
      transport_(transport),
      now_(now),
      path_request_hash_(path_request_destination_hash()),
      local_destinations_(0, KeyedHash(random)) {}

void LocalNode::attach_interface(InterfaceId interface) {
  if (std::find(interfaces_.begin(), interfaces_.end(), interface) == interfaces_.end()) {
    interfaces_.push_back(interface);
  }
}

std::vector<Action> LocalNode::broadcast(const Frame& frame) const {
  std::vector<Action> actions;
  actions.reserve(interfaces_.size());
  for (InterfaceId interface : interfaces_) actions.push_back(action::Send{interface, frame});
  return actions;
}

DestinationHash LocalNode::register_destination(const DestinationName& name) {
  const DestinationHash destination = destination_hash(name_hash(name), identity_.hash());
  local_destinations_.insert_or_assign(destination, name);
  return destination;
}

// Returns a pointer to the table's own entry, or null for an unregistered hash.
const DestinationName* LocalNode::local_name(const DestinationHash& destination) const {
  auto found = local_destinations_.find(destination);
  return found == local_destinations_.end() ? nullptr : &found->second;
}

}  // namespace nimbor::gateway
