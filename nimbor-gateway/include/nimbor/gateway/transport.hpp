#pragma once
// Relaying, on a node built to relay: packets that name this node as their next hop are sent on along the
// learned paths, link traffic and delivery proofs follow the routes those packets left, and heard announces are
// passed on so that paths can span several hops. The tables are in relay_tables.hpp.
#include <optional>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/discovery.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/path_table.hpp"
#include "nimbor/gateway/relay_tables.hpp"

namespace nimbor::gateway {

// A hops byte at or above this is never relayed further.
inline constexpr std::uint8_t kHopLimit = 128;

// The frame (a decoded packet) sent on unchanged but for its hops byte, raised by one; nothing once the hops
// reach the limit.
std::vector<Action> relay_frame(InterfaceId interface, std::uint8_t received_hops, const Frame& frame);

// A packet addressed to this node as next hop, readdressed along `path`: to the destination itself (H1) when
// the path ends at a neighbour, else to the path's next hop (H2). The payload is carried unchanged.
Bytes forwarded_packet(const PacketHeader& received, const PathRecord& path, ByteView payload);

// A heard announce passed on with this node named as the transport that carries it.
Bytes rebroadcast_announce(const PacketHeader& received, const IdentityHash& own, ByteView payload);

class Transport {
 public:
  // Paths to forward along come from `discovery`.
  Transport(LocalNode& node, const Discovery& discovery);

  // A Data packet or link request naming this node as its next hop: sent on along the destination's path, or
  // dropped (a repeat, the hop limit, no path).
  std::vector<Action> forward(InterfaceId arrival, const PacketHeader& header, const Frame& frame,
                              const Frame& payload);
  // Any other frame but an announce: relayed along a link route or a reverse route when one was recorded for
  // it. Nothing: it goes on to local handling.
  std::optional<std::vector<Action>> along_routes(InterfaceId arrival, const PacketHeader& header, const Frame& frame);
  // Appends the rebroadcast of an announce that was just validated and learned: one Send on every interface but
  // the one it came from, unless it is of a local destination, at the hop limit, or passed on already.
  void rebroadcast(InterfaceId arrival, const PacketHeader& header, const Frame& payload, std::vector<Action>& actions);
  void tick(Instant now) { tables_.expire(now); }

 private:
  friend struct GatewayTesting;

  LocalNode* node_;
  const Discovery* discovery_;
  RelayTables tables_;
};

}  // namespace nimbor::gateway
