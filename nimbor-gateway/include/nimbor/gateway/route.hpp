#pragma once
// Where a received frame goes, decided from its header alone: to a handler for a local destination, to the
// links, to relaying, or nowhere.
#include <cstdint>

#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/local_node.hpp"

namespace nimbor::gateway {

enum class Route : std::uint8_t {
  Drop,
  // For destinations of this node.
  SingleData,
  GroupData,
  PathRequest,
  Announce,
  DeliveryProof,
  ResourceProof,
  // For links.
  LinkRequest,
  LinkProof,
  LinkData,
  // Addressed to this node as the next hop toward someone else; only a node that relays sees this route.
  Transport,
};

Route route_of(const PacketHeader& header, const LocalNode& node);
// An H2 packet to a Single destination that is not ours, naming this relaying node as its next hop.
bool names_us_as_next_hop(const PacketHeader& header, const LocalNode& node);

}  // namespace nimbor::gateway
