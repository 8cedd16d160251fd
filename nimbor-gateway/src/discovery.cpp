/*
 * Learns identities, paths and ratchets from the announces of others, and makes this node's own
 * destinations known. A received announce must decode and validate before anything is stored from
 * it. Application data given to announce is kept, so that a later path request for the same
 * destination is answered with it. Outgoing announces, asked for by the application or by a path
 * request, are both built by announce_of.
 */
#include "nimbor/gateway/discovery.hpp"

#include <utility>

#include "nimbor/gateway/announce.hpp"

namespace nimbor::gateway {

namespace {
// Just the destination hash is required; on_path_request ignores whatever follows, such as the tag
// that request_path adds.
constexpr std::size_t kPathRequestMinLen = 16;
constexpr std::size_t kPathRequestTagLen = 16;
}  // namespace

Discovery::Discovery(LocalNode& node)
    : node_(&node),
      paths_(node.random()),
      ratchets_(node.random()),
      known_identities_(node.random()),
      app_data_(0, KeyedHash(node.random())),
      ratchet_destinations_(0, KeyedHash(node.random())) {}

// Builds and signs a new announce on each call. A ratchet is included only for destinations listed
// in ratchet_destinations_; for others the optional stays empty and the shorter form is built.
Bytes Discovery::announce_of(const DestinationHash& destination, const DestinationName& name, ByteView app_data) const {
  std::optional<crypto::X25519PublicKey> ratchet;
  if (ratchet_destinations_.contains(destination)) ratchet = ratchets_.announced_public(destination);
  return build_announce(node_->identity(), name, ratchet, app_data, node_->random());
}

std::vector<Action> Discovery::on_announce(InterfaceId interface, const PacketHeader& header, const Frame& payload) {
  auto announce = decode_announce(payload, header.context_flag);
  if (!announce) return {};
  const DestinationHash destination(header.destination);
  // Nothing above this line changes state, so a forged or damaged announce leaves the tables
  // untouched.
  if (!validate_announce(*announce, destination)) return {};

  const Instant now = node_->now();
  known_identities_.remember(destination, announce->identity);
  if (announce->ratchet) ratchets_.remember_remote(destination, RemoteRatchet{*announce->ratchet, now});
  // An announce that names a transport is reached through that node; otherwise the announcer
  // itself is the next hop, known by its identity hash.
  const Hash16 next_hop = header.transport_id ? *header.transport_id : identity_hash(announce->identity).bytes();
  // The interface is the one the announce was heard on, and the path's lifetime counts from now.
  paths_.learn(PathRecord{now, now.plus_secs(kPathLifetimeSecs), destination, next_hop, interface, header.hops});

  // The application data travels on as a view of the received frame.
  const Frame app_data = payload.slice(payload.size() - announce->app_data.size());
  std::vector<Action> actions;
  actions.reserve(2);
  actions.push_back(action::PathLearned{header.hops, destination, next_hop});
  actions.push_back(action::AnnounceReceived{header.hops, destination, announce->identity, app_data});
  return actions;
}

// Answers only for this node's own destinations, and only on the interface that asked.
std::vector<Action> Discovery::on_path_request(InterfaceId interface, const Frame& payload) {
  if (payload.size() < kPathRequestMinLen) return {};
  const DestinationHash requested = *DestinationHash::from_view(payload.view().first(kPathRequestMinLen));
  const DestinationName* name = node_->local_name(requested);
  if (!name) return {};
  auto stored = app_data_.find(requested);
  // A destination with no stored data is still answered, with empty application data.
  const ByteView app_data = stored == app_data_.end() ? ByteView{} : ByteView(stored->second);
  std::vector<Action> actions;
  actions.push_back(action::Send{interface, Frame(announce_of(requested, *name, app_data))});
  return actions;
}

std::vector<Action> Discovery::announce(const event::AnnounceDestination& announce) {
  const DestinationName* name = node_->local_name(announce.destination);
  if (!name) return {};
  // Stored after the local check, so unknown destinations leave no entry; a newer announce
  // replaces the older data.
  app_data_.insert_or_assign(announce.destination, announce.app_data.to_bytes());
  return node_->broadcast(Frame(announce_of(announce.destination, *name, announce.app_data)));
}

// The payload is the 16-byte destination followed by 16 random bytes, so repeated requests are
// distinct packets. It goes to the path request address as a Plain packet, unencrypted, because
// any node may have to read it.
std::vector<Action> Discovery::request_path(const event::RequestPath& request) const {
  Bytes payload(request.destination.begin(), request.destination.end());
  payload.resize(payload.size() + kPathRequestTagLen);
  node_->random().fill(MutableByteView(payload).last(kPathRequestTagLen));
  return node_->broadcast(Frame(build_packet(node_->path_request_hash().bytes(), DestinationType::Plain,
                                             PacketType::Data, context::None, payload)));
}

// Ages out paths and ratchets; known identities and stored application data are not touched here.
void Discovery::tick(Instant now) {
  paths_.expire(now);
  ratchets_.purge(now);
}

}  // namespace nimbor::gateway
