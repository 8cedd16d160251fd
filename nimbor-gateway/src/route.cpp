#include "nimbor/gateway/route.hpp"

namespace nimbor::gateway {

namespace {

// An H2 packet naming this node as its next hop, for a destination that is not ours: it is to be passed on.
bool relayed_through_us(const PacketHeader& header, const LocalNode& node) {
  if (!node.transport() || !header.transport_id || *header.transport_id != node.identity_hash().bytes()) return false;
  if (header.destination_type != DestinationType::Single) return false;
  if (header.packet_type != PacketType::Data && header.packet_type != PacketType::LinkRequest) return false;
  return !node.is_local(DestinationHash(header.destination));
}

}  // namespace

Route route_of(const PacketHeader& header, const LocalNode& node) {
  if (relayed_through_us(header, node)) return Route::Transport;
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
