/*
 * Sorts a packet into a route from its header and what the local node knows of itself, without
 * looking at the payload. Forwarding is decided first, then packet type, destination type or
 * context picks the handler.
 */
#include "nimbor/gateway/route.hpp"

namespace nimbor::gateway {

// A missing transport id counts as not naming us, and a destination of our own is handled here
// rather than forwarded.
bool names_us_as_next_hop(const PacketHeader& header, const LocalNode& node) {
  if (!node.transport() || !header.transport_id || *header.transport_id != node.identity_hash().bytes()) return false;
  if (header.destination_type != DestinationType::Single) return false;
  return !node.is_local(DestinationHash(header.destination));
}

Route route_of(const PacketHeader& header, const LocalNode& node) {
  // Data and link requests for someone else are passed on; announces and proofs are ours to read.
  const bool passed_on = header.packet_type == PacketType::Data || header.packet_type == PacketType::LinkRequest;
  // Must precede the switch, which would treat data for another node as our own.
  if (passed_on && names_us_as_next_hop(header, node)) return Route::Transport;
  switch (header.packet_type) {
    case PacketType::Data:
      switch (header.destination_type) {
        case DestinationType::Single:
          return Route::SingleData;
        case DestinationType::Group:
          return Route::GroupData;
        case DestinationType::Plain:
          return header.destination == node.path_request_hash().bytes() ? Route::PathRequest : Route::Drop;
        case DestinationType::Link:
          return Route::LinkData;
      }
      // Reached only by a value outside the four listed types.
      return Route::Drop;
    case PacketType::Announce:
      return Route::Announce;
    case PacketType::LinkRequest:
      return Route::LinkRequest;
    case PacketType::Proof:
      switch (header.context) {
        case context::LinkProof:
          return Route::LinkProof;
        case context::ResourceProof:
          return Route::ResourceProof;
        default:
          return Route::DeliveryProof;
      }
  }
  return Route::Drop;
}

}  // namespace nimbor::gateway
