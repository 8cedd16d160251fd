#pragma once
// The protocol engine: one event in, an ordered list of actions out. It does no input or output: frames, commands
// and time all arrive as events. Gateway itself only routes; each subsystem owns its tables and its share of the
// tick.
//
// How a subsystem plugs in:
// - It is a class in files named after it (include/nimbor/gateway/NAME.hpp, src/NAME.cpp) that owns its tables.
//   It is built from the LocalNode (identity, clock, random source, interfaces, local destinations) and from
//   references to the subsystems it reads from, and never sees the Gateway. It becomes a member below, after the
//   subsystems it reads from.
// - Frames: route_of (route.cpp) decides where a received frame goes; on_inbound (gateway.cpp) hands each route
//   to its subsystem. Relaying takes Route::Transport, resource transfer Route::ResourceProof.
// - Links: state kept per link is a member of LinkRecord (links.hpp), so it goes with the link in Links::remove,
//   the one removal path; anything a service keeps for a link outside the record is cleared there. A link context
//   is one row {context, handler} of the table in link_contexts.cpp; the handler gets the LinkPacket, its link's
//   activity already counted, and sends on the link with Links::send_on.
// - Commands: one line in dispatch (gateway.cpp), the event taken out of those nothing serves yet; a command for
//   a link finds its record with Links::find.
// - Time: one call in on_tick (gateway.cpp), the table expiries before the link timers.
// - Tests: GatewayTesting (gateway_testing.hpp) fills and looks into the tables; a subsystem names it a friend.
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/channels.hpp"
#include "nimbor/gateway/delivery.hpp"
#include "nimbor/gateway/discovery.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/ifac.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/links.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/parallel.hpp"
#include "nimbor/gateway/requests.hpp"
#include "nimbor/gateway/resources.hpp"
#include "nimbor/gateway/transport.hpp"

namespace nimbor::gateway {

class Gateway {
 public:
  // `random` serves every random draw of the engine and must outlive it; `now` starts the engine clock.
  // `runner` spreads the compression of resources over threads of the caller's; it must outlive the engine.
  Gateway(Identity identity, bool transport, Instant now, crypto::RandomSource& random,
          ParallelRunner& runner = sequential_runner());
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Broadcasts go to the interfaces in the order they were attached; attaching one twice changes nothing.
  void attach_interface(InterfaceId interface) { node_.attach_interface(interface); }
  DestinationHash register_destination(const DestinationName& name) { return node_.register_destination(name); }
  // Which links' channel stream data is decoded and reported; every link's until this is called.
  void read_streams(StreamsWanted wanted) { channels_.read_streams(std::move(wanted)); }
  // What the node's incomplete incoming resources may hold in all, by their transfer sizes; an advertisement that
  // would pass it is refused. kDefaultIncomingResourceBound until this is called.
  void bound_incoming_resources(std::uint64_t bytes) { resources_.bound_incoming(bytes); }
  // Never fails: an event that cannot be served gives an empty list.
  std::vector<Action> handle(GatewayEvent input);

  Instant now() const { return node_.now(); }
  // Whether a link whose request came over the interface's connection has completed its handshake: what a
  // many-peer interface keeps when it must let a connection go for a new one.
  bool carries_active_link(InterfaceId interface, ConnectionId connection) const {
    return links_.carries_active_link({interface, connection});
  }
  const DestinationHash& path_request_hash() const { return node_.path_request_hash(); }

 private:
  friend struct GatewayTesting;

  std::vector<Action> dispatch(GatewayEvent input);
  std::vector<Action> on_inbound(event::InboundFrame inbound);
  std::vector<Action> on_link_data(const PacketHeader& header, const Frame& frame, const Frame& payload);
  // Hands a link packet to the handler of its context (link_contexts.cpp).
  std::vector<Action> on_link_packet(const LinkPacket& packet);
  std::vector<Action> on_tick(const event::Tick& tick);

  LocalNode node_;
  // Before the links: the channel state in every link record counts against it until the record goes.
  HeldEnvelopeBudget channel_budget_;
  AccessCodes access_codes_;
  Discovery discovery_;
  Delivery delivery_;
  Links links_;
  Requests requests_;
  Transport transport_;
  Channels channels_;
  Resources resources_;
};

}  // namespace nimbor::gateway
