#include "nimbor/gateway/transport.hpp"

#include <algorithm>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/gateway/announce.hpp"
#include "nimbor/gateway/route.hpp"

namespace nimbor::gateway {

namespace {

// The hops byte sits at offset 1 in both header types.
constexpr std::size_t kHopsOffset = 1;

// Reserves the longer H2 length for either header type. A header that does not encode ends in
// fatal() with the caller's text.
Bytes packet_with(const PacketHeader& header, ByteView payload, const char* impossible) {
  Bytes packet;
  packet.reserve(kH2HeaderLen + payload.size());
  if (!encode_header(header, packet)) fatal(impossible);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

}  // namespace

std::vector<Action> relay_frame(InterfaceId interface, std::uint8_t received_hops, const Frame& frame) {
  std::vector<Action> actions;
  // At the limit the frame is dropped as an empty action list, so the hops byte written below is
  // at most kHopLimit.
  if (received_hops >= kHopLimit) return actions;
  Bytes copy = frame.to_bytes();
  copy[kHopsOffset] = static_cast<std::uint8_t>(received_hops + 1);
  actions.push_back(action::Send{interface, Frame(std::move(copy))});
  return actions;
}

Bytes forwarded_packet(const PacketHeader& received, const PathRecord& path, ByteView payload) {
  PacketHeader header;
  header.destination_type = DestinationType::Single;
  header.packet_type = received.packet_type;
  header.destination = received.destination;
  header.context = received.context;
  header.hops = static_cast<std::uint8_t>(received.hops + 1);
  // At 0 hops the destination is a direct neighbour and no next hop is named; at 2 hops, say, the
  // packet becomes H2 and carries path.next_hop as its transport id.
  if (path.hops > 0) {
    header.header_type = HeaderType::H2;
    header.transport = true;
    header.transport_id = path.next_hop;
    header.context_flag = received.context_flag;
  }
  return packet_with(header, payload, "relayed header encodes");
}

// Names this node as the next hop. The payload and destination stay as received, and the
// announce's signature does not cover the hops or the transport id, so the announce remains valid.
Bytes rebroadcast_announce(const PacketHeader& received, const IdentityHash& own, ByteView payload) {
  PacketHeader header;
  header.header_type = HeaderType::H2;
  header.context_flag = received.context_flag;
  header.transport = true;
  header.transport_id = own.bytes();
  header.destination_type = received.destination_type;
  header.packet_type = PacketType::Announce;
  header.hops = static_cast<std::uint8_t>(received.hops + 1);
  header.destination = received.destination;
  header.context = received.context;
  return packet_with(header, payload, "H2 header with transport id encodes");
}

// Keeps pointers to the node and the discovery, so both must outlive this object.
Transport::Transport(LocalNode& node, const Discovery& discovery)
    : node_(&node), discovery_(&discovery), tables_(node.random()) {}

std::vector<Action> Transport::forward(InterfaceId arrival, const PacketHeader& header, const Frame& frame,
                                       const Frame& payload) {
  const Instant now = node_->now();
  // Recorded before any other check, so that a copy dropped here still counts as seen.
  const Hash16 packet = truncated_packet_hash(frame);
  if (tables_.seen_relayed(packet, now)) return {};
  if (header.hops >= kHopLimit) return {};
  const PathRecord* path = discovery_->path(DestinationHash(header.destination));
  if (!path) return {};

  Frame onward(forwarded_packet(header, *path, payload));
  // Later link packets carry the link id as their destination, and a proof carries the truncated
  // hash of the packet it proves, so each route is stored under the value along_routes() will look
  // up. The two inserts take the interfaces in opposite order.
  if (header.packet_type == PacketType::LinkRequest) {
    tables_.insert_link_route(link_id_from_request(frame), path->interface, arrival, now);
  } else {
    tables_.insert_reverse_route(packet, arrival, path->interface, now);
  }
  std::vector<Action> actions;
  actions.push_back(action::Send{path->interface, std::move(onward)});
  return actions;
}

std::optional<std::vector<Action>> Transport::along_routes(InterfaceId arrival, const PacketHeader& header,
                                                           const Frame& frame) {
  // Announces, and proofs that name us as their next hop, are ours to read whatever routes there are.
  if (header.packet_type == PacketType::Announce) return std::nullopt;
  if (header.packet_type == PacketType::Proof && names_us_as_next_hop(header, *node_)) return std::nullopt;

  if (auto hop = tables_.forward_on_link_route(LinkId(header.destination), arrival, node_->now())) {
    if (!hop->onward) return std::vector<Action>{};
    return relay_frame(*hop->onward, header.hops, frame);
  }
  if (header.packet_type == PacketType::Proof) {
    if (auto back = tables_.take_reverse_route(header.destination, arrival)) {
      return relay_frame(*back, header.hops, frame);
    }
  }
  return std::nullopt;
}

void Transport::rebroadcast(InterfaceId arrival, const PacketHeader& header, const Frame& payload,
                            std::vector<Action>& actions) {
  if (node_->is_local(DestinationHash(header.destination)) || header.hops >= kHopLimit) return;
  AnnounceSeenKey key{};
  const auto random_hash = announce_random_hash(payload);
  // The key is the destination followed by the random hash: the inner copy returns where the
  // second part starts. A new announce of the same destination therefore passes, while a repeat of
  // the old one stops here.
  std::copy(random_hash.begin(), random_hash.end(),
            std::copy(header.destination.begin(), header.destination.end(), key.begin()));
  if (tables_.seen_announce(key, node_->now())) return;
  // One buffer for every interface it goes out on.
  const Frame frame(rebroadcast_announce(header, node_->identity_hash(), payload));
  // The arrival interface is left out because its cable has already carried this announce.
  // std::get throws on another kind of action, so broadcast() must return only Sends.
  for (const Action& send : node_->broadcast(frame)) {
    if (std::get<action::Send>(send).interface != arrival) actions.push_back(send);
  }
}

}  // namespace nimbor::gateway
