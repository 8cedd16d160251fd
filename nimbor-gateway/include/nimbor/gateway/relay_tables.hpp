#pragma once
// What a transport node remembers of the packets it relays: the routes that let link traffic and delivery proofs
// retrace the way a packet came, and the de-duplication that keeps forwarded packets and rebroadcast announces
// from circulating. Every table is bounded: the keys are chosen by whoever sends the frames.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/recency_map.hpp"
#include "nimbor/gateway/timestamp_table.hpp"

namespace nimbor::gateway {

inline constexpr std::size_t kRouteLimit = 8'192;
inline constexpr std::uint64_t kLinkRouteSecs = 900;
inline constexpr std::uint64_t kReverseRouteSecs = 30;
inline constexpr std::uint64_t kRelaySeenSecs = 60;
inline constexpr std::uint64_t kAnnounceSeenSecs = 3'600;
// Frames with made-up destinations would otherwise grow the de-duplication tables at line rate.
inline constexpr std::size_t kSeenLimit = 65'536;

// Destination hash followed by the announce's random hash.
using AnnounceSeenKey = std::array<std::uint8_t, 26>;

struct LinkRoute {
  InterfaceId destination_side = 0;  // where the link request was forwarded to
  InterfaceId initiator_side = 0;    // where it came from
  Instant last_used;
};

// Where a link route sends a frame of its link on: nowhere for a frame from neither of its sides.
struct LinkRouteHop {
  std::optional<InterfaceId> onward;
};

struct ReverseRoute {
  InterfaceId inbound_interface = 0;   // where the forwarded packet came from
  InterfaceId outbound_interface = 0;  // where it was forwarded to
  Instant recorded;
};

class RelayTables {
 public:
  explicit RelayTables(crypto::RandomSource& random);

  // Insert or replace; a new key in a full table first evicts the route used longest ago.
  void insert_link_route(const LinkId& link, InterfaceId destination_side, InterfaceId initiator_side, Instant now);
  bool has_link_route(const LinkId& link) const { return link_routes_.contains(link); }
  // Nothing when the link has no route. Else the other side of the route for a frame from one of its sides (the
  // route counts as used), and no onward side, the route untouched, for a frame from anywhere else.
  std::optional<LinkRouteHop> forward_on_link_route(const LinkId& link, InterfaceId arrival, Instant now);

  void insert_reverse_route(const Hash16& packet, InterfaceId inbound, InterfaceId outbound, Instant now);
  // Used up when the proof comes back on the interface the packet left on; otherwise nothing and it stays.
  std::optional<InterfaceId> take_reverse_route(const Hash16& packet, InterfaceId arrival);

  // Each records the key at `now` and tells whether it was there already.
  bool seen_relayed(const Hash16& packet, Instant now) { return relay_seen_.insert(packet, now); }
  bool seen_announce(const AnnounceSeenKey& key, Instant now) { return announce_seen_.insert(key, now); }

  // Every entry at or past its age limit goes.
  void expire(Instant now);

  const LinkRoute* link_route(const LinkId& link) const { return link_routes_.find(link); }
  const ReverseRoute* reverse_route(const Hash16& packet) const { return reverse_routes_.find(packet); }
  bool relay_seen(const Hash16& packet) const { return relay_seen_.contains(packet); }
  bool announce_seen(const AnnounceSeenKey& key) const { return announce_seen_.contains(key); }
  std::size_t link_route_count() const { return link_routes_.size(); }
  std::size_t reverse_route_count() const { return reverse_routes_.size(); }
  std::size_t relay_seen_count() const { return relay_seen_.size(); }
  std::size_t announce_seen_count() const { return announce_seen_.size(); }

 private:
  RecencyMap<LinkId, LinkRoute> link_routes_;
  RecencyMap<Hash16, ReverseRoute> reverse_routes_;
  TimestampTable<Hash16> relay_seen_;
  TimestampTable<AnnounceSeenKey> announce_seen_;
};

}  // namespace nimbor::gateway
