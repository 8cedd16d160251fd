/*
 * Remembers which way packets that belong to earlier traffic must travel between interfaces. A
 * link route works in both directions and is refreshed by the traffic it carries, while a reverse
 * route is used up by the first take from the expected side. Inserts pass kRouteLimit as their
 * bound, and expire has to be called with the current time for old entries to go.
 */
#include "nimbor/gateway/relay_tables.hpp"

namespace nimbor::gateway {

RelayTables::RelayTables(crypto::RandomSource& random)
    : link_routes_(random),
      reverse_routes_(random),
      relay_seen_(random, kSeenLimit),
      announce_seen_(random, kSeenLimit) {}

void RelayTables::insert_link_route(const LinkId& link, InterfaceId destination_side, InterfaceId initiator_side,
                                    Instant now) {
  link_routes_.put_within(kRouteLimit, link, LinkRoute{destination_side, initiator_side, now});
}

std::optional<LinkRouteHop> RelayTables::forward_on_link_route(const LinkId& link, InterfaceId arrival, Instant now) {
  LinkRouteHop hop;
  const bool routed = link_routes_.touch_if(link, [&](LinkRoute& route) {
    if (arrival == route.initiator_side) {
      hop.onward = route.destination_side;
    } else if (arrival == route.destination_side) {
      hop.onward = route.initiator_side;
    } else {
      // Arrival on a third interface sets no onward hop and does not renew last_used, so stray
      // packets cannot keep a route alive.
      return false;
    }
    route.last_used = now;
    return true;
  }) != nullptr;
  if (!routed) return std::nullopt;
  return hop;
}

void RelayTables::insert_reverse_route(const Hash16& packet, InterfaceId inbound, InterfaceId outbound, Instant now) {
  reverse_routes_.put_within(kRouteLimit, packet, ReverseRoute{inbound, outbound, now});
}

std::optional<InterfaceId> RelayTables::take_reverse_route(const Hash16& packet, InterfaceId arrival) {
  const ReverseRoute* route = reverse_routes_.find(packet);
  if (!route || route->outbound_interface != arrival) return std::nullopt;
  // Copied before the erase, since route points into the table. A mismatched arrival has already
  // returned and left the entry in place.
  const InterfaceId back = route->inbound_interface;
  reverse_routes_.erase(packet);
  return back;
}

void RelayTables::expire(Instant now) {
  link_routes_.erase_if(
      [&](const LinkId&, const LinkRoute& route) { return age_secs(now, route.last_used) >= kLinkRouteSecs; });
  reverse_routes_.erase_if(
      [&](const Hash16&, const ReverseRoute& route) { return age_secs(now, route.recorded) >= kReverseRouteSecs; });
  relay_seen_.expire(now, kRelaySeenSecs);
  announce_seen_.expire(now, kAnnounceSeenSecs);
}

}  // namespace nimbor::gateway
