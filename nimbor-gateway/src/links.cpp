/*
 * Keeps the table of links and takes each from request and proof through traffic to its close.
 * Accepted links awaiting their round-trip packet are also listed in handshakes_, oldest first,
 * and links that came over a connection are listed under it in carried_. Records leave the table
 * through remove, which keeps the three in step. Outgoing packets are sealed here and the hashes
 * of encrypted ones noted in sent_, so that a packet heard back can be recognised before arrive
 * counts it as activity from the peer.
 */
#include "nimbor/gateway/links.hpp"

#include <algorithm>
#include <utility>

namespace nimbor::gateway {

namespace {

// Built by appending rather than from an initializer list, whose element copies of these variants g++ misreads
// as uses of uninitialised memory.
std::vector<Action> actions_of(auto... actions) {
  std::vector<Action> out;
  out.reserve(sizeof...(actions));
  (out.emplace_back(std::move(actions)), ...);
  return out;
}

action::LinkEvent link_action(auto event) {
  return action::LinkEvent{std::move(event)};
}

// Keep-alives and closes are not encrypted and may honestly repeat; resource parts are sent again on request.
bool link_encrypted(std::uint8_t context) {
  return context != context::Keepalive && context != context::LinkClose && context != context::ResourcePart;
}

// Applies the same context test as note_sealed, so a packet whose kind is not recorded in sent_ is
// not looked up there either.
bool is_encrypted_link_packet(const PacketHeader& header) {
  return header.packet_type == PacketType::Data && header.destination_type == DestinationType::Link &&
         link_encrypted(header.context);
}

}  // namespace

Links::Links(LocalNode& node, Discovery& discovery, const AccessCodes& codes)
    : node_(&node),
      discovery_(&discovery),
      codes_(&codes),
      links_(0, KeyedHash(node.random())),
      sent_(node.random(), kSentLinkPacketLimit) {}

std::uint32_t Links::interface_mtu(InterfaceId interface) const {
  auto found = interface_mtus_.find(interface);
  // An interface without an MTU of its own gets the default; either value is then lowered if the
  // interface's access code leaves less room.
  return codes_->link_mtu(interface, found == interface_mtus_.end() ? kDefaultInterfaceMtu : found->second);
}

LinkRecord& Links::add(LinkRecord record) {
  record.codes = codes_;
  // Copied, because the record is moved into the table below.
  const LinkId id = record.link.link_id;
  // A record replaced under the same id goes the way every record goes.
  if (auto found = links_.find(id); found != links_.end()) remove(found);
  return links_.emplace(id, std::move(record)).first->second;
}

// Clears the handshake and carrier entries while the record that names them still exists, then
// returns the following iterator, which lets tick remove links while walking the table.
Links::Table::iterator Links::remove(Table::iterator found) {
  LinkRecord& record = found->second;
  end_handshake(record);
  if (record.carrier) {
    // Used without a check: a record's carrier is set together with its entry in carried_, and
    // both go here.
    auto carried = carried_.find(*record.carrier);
    std::erase(carried->second, found->first);
    // Empty lists are dropped, so a connection is present in carried_ only while it carries a
    // link.
    if (carried->second.empty()) carried_.erase(carried);
  }
  return links_.erase(found);
}

// The record stores its own position in the list, so taking it out needs no search. Calling this
// again does nothing, which lets remove call it for links that are already established.
void Links::end_handshake(LinkRecord& record) {
  if (!record.handshake) return;
  handshakes_.erase(*record.handshake);
  record.handshake.reset();
}

bool Links::drop_oldest_handshake() {
  if (handshakes_.empty()) return false;
  // New handshakes are appended, so the front is the oldest. Removing its link also takes the
  // entry off the list, so repeated calls move on to the next.
  remove(links_.find(handshakes_.front()));
  return true;
}

LinkRecord* Links::find(const LinkId& link) {
  auto found = links_.find(link);
  return found == links_.end() ? nullptr : &found->second;
}

const LinkRecord* Links::find(const LinkId& link) const {
  auto found = links_.find(link);
  return found == links_.end() ? nullptr : &found->second;
}

// Answers a peer's request with a proof and stores the link as a handshake in progress. The
// refusals that need no key work come first, and nothing in the tables changes until the request
// has been accepted.
std::vector<Action> Links::on_link_request(InterfaceId interface, std::optional<ConnectionId> connection,
                                           const PacketHeader& header, const Frame& frame) {
  if (!node_->is_local(DestinationHash(header.destination))) return {};
  // A request seen on the wire must not let anyone replace a live link and its keys by sending it again.
  if (links_.contains(link_id_from_request(frame))) return {};
  std::optional<Carrier> carrier;
  if (connection) carrier = Carrier{interface, *connection};
  if (carrier) {
    auto carried = carried_.find(*carrier);
    // The limit counts links per connection; a request that arrives without a connection is not
    // subject to it.
    if (carried != carried_.end() && carried->second.size() >= kMaxLinksPerConnection) return {};
  }
  // A full table can still take a link if a handshake can be given up for it; with none pending,
  // the request is refused early.
  if (links_.size() >= kMaxLinks && handshakes_.empty()) return {};

  auto accepted =
      accept_link_request(node_->now(), frame, node_->identity(), interface_mtu(interface), node_->random());
  if (!accepted) return {};
  // Room is made only for a request that was accepted.
  while (links_.size() >= kMaxLinks) {
    if (!drop_oldest_handshake()) return {};
  }
  // From here the id is read from the stored record, since the accepted link has been moved into
  // it.
  LinkRecord& record = add(LinkRecord(std::move(accepted->link), interface));
  const LinkId& id = record.link.link_id;
  // Until the round-trip packet arrives, this entry makes the link a candidate for removal when
  // the table is full.
  record.handshake = handshakes_.insert(handshakes_.end(), id);
  if (carrier) {
    record.carrier = carrier;
    carried_[*carrier].push_back(id);
  }
  return actions_of(action::Send{interface, Frame(std::move(accepted->proof))});
}

std::vector<Action> Links::on_link_proof(InterfaceId interface, const PacketHeader& header, const Frame& payload) {
  const LinkId link(header.destination);
  LinkRecord* record = find(link);
  if (!record) return {};
  auto rtt_packet = handle_link_proof(record->link, node_->now(), payload, node_->random());
  if (!rtt_packet) return {};
  // This packet was not made by seal, so its hash is noted here; otherwise hearing it back would
  // count as traffic from the peer.
  note_sealed(*rtt_packet, context::LinkRtt);
  // The link's own interface is preferred; the one the proof came in on serves only when the link
  // has none.
  return actions_of(action::Send{record->interface.value_or(interface), Frame(std::move(*rtt_packet))},
                    link_action(link_event::Established{link, record->link.rtt.value_or(std::chrono::nanoseconds{0})}));
}

std::vector<Action> Links::on_peer_close(const LinkId& link) {
  auto found = links_.find(link);
  if (found == links_.end()) return {};
  remove(found);
  return actions_of(link_action(link_event::Closed{link_event::CloseReason::Peer, link}));
}

std::vector<Action> Links::on_connection_ended(const event::ConnectionEnded& ended) {
  auto carried = carried_.find(Carrier{ended.interface, ended.connection});
  if (carried == carried_.end()) return {};
  // A copy: each removal takes its link out of the list, and the last one the list itself.
  const std::vector<LinkId> gone = carried->second;
  std::vector<Action> actions;
  actions.reserve(gone.size());
  for (const LinkId& id : gone) {
    // Every listed id is still in the table, because remove takes it out of both.
    remove(links_.find(id));
    // The loss of a connection is reported with the same reason that tick gives for an expired
    // link.
    actions.push_back(link_action(link_event::Closed{link_event::CloseReason::TimedOut, id}));
  }
  return actions;
}

bool Links::carries_active_link(const Carrier& carrier) const {
  auto carried = carried_.find(carrier);
  if (carried == carried_.end()) return false;
  // The result of find needs no null check, since carried_ names only links that are in the table.
  return std::any_of(carried->second.begin(), carried->second.end(),
                     [this](const LinkId& id) { return find(id)->link.state == LinkState::Active; });
}

LinkRecord* Links::arrive(const LinkId& link) {
  LinkRecord* record = find(link);
  // Counted as activity before anything is read, so that even an unreadable packet keeps the link alive.
  if (record) record->link.last_inbound = node_->now();
  return record;
}

// The hash is returned for every packet but remembered only for encrypted ones. The others may
// legitimately repeat, and remembering them would make a peer's identical packet look like our
// own.
Hash32 Links::note_sealed(ByteView packet, std::uint8_t context) {
  Hash32 hash = packet_hash(packet);
  if (link_encrypted(context)) sent_.insert(first16(hash), node_->now());
  return hash;
}

bool Links::is_own_echo(const PacketHeader& header, const ReceivedPacketHash& hash) const {
  // The hash is consulted last, only for an encrypted packet and when something has been recorded.
  return is_encrypted_link_packet(header) && !sent_.empty() && sent_.contains(hash.truncated());
}

// Seals and records the hash but does not touch last_outbound; seal_outbound does that for packets
// with an interface to go out on.
std::optional<SealedLinkPacket> Links::seal(LinkRecord& record, ByteView payload, std::uint8_t context) {
  auto packet = link_send(record.link, payload, context, node_->random());
  if (!packet) return std::nullopt;
  const Hash32 hash = note_sealed(*packet, context);
  return SealedLinkPacket{Frame(std::move(*packet)), hash};
}

std::optional<SealedLinkPacket> Links::seal_outbound(LinkRecord& record, ByteView payload, std::uint8_t context) {
  // Tested on the length the finished packet will have, not the payload's, before anything is
  // encrypted.
  if (!record.carries(link_packet_length(payload.size()))) return std::nullopt;
  auto sealed = seal(record, payload, context);
  if (!sealed || !record.interface) return std::nullopt;
  record.link.last_outbound = node_->now();
  return sealed;
}

std::vector<Action> Links::send_on(LinkRecord& record, ByteView payload, std::uint8_t context) {
  auto sealed = seal_outbound(record, payload, context);
  if (!sealed) return {};
  // The interface can be dereferenced because seal_outbound yields a packet only when the record
  // has one.
  return actions_of(action::Send{*record.interface, std::move(sealed->frame)});
}

std::vector<Action> Links::on_rtt(const LinkPacket& packet) {
  auto rtt = handle_link_rtt(packet.record.link, node_->now(), packet.payload);
  if (!rtt) return {};
  // The link now leaves the handshake list, so drop_oldest_handshake can no longer pick it to make
  // room. This is where the accepting side reports Established; the opening side does so on the
  // proof.
  end_handshake(packet.record);
  return actions_of(link_action(link_event::Established{packet.record.link.link_id, *rtt}));
}

std::vector<Action> Links::on_pipe(const LinkPacket& packet) const {
  auto plaintext = link_decrypt(packet.record.link, packet.payload);
  if (!plaintext) return {};
  return actions_of(action::PipeData{packet.record.link.link_id, std::move(*plaintext)});
}

std::vector<Action> Links::on_identify(const LinkPacket& packet) {
  const LinkId& link = packet.record.link.link_id;
  auto plaintext = link_decrypt(packet.record.link, packet.payload);
  if (!plaintext) return {};
  // The link id is needed to read the identification, as it was to build it in identify. A later
  // identification that reads correctly replaces the earlier one.
  auto identity = read_identification(*plaintext, link);
  if (!identity) return {};
  packet.record.remote_identity = *identity;
  return actions_of(link_action(link_event::Identified{link, identity_hash(*identity)}));
}

std::vector<Action> Links::on_plain_data(const LinkPacket& packet) const {
  auto plaintext = link_decrypt(packet.record.link, packet.payload);
  if (!plaintext) return {};
  // The context goes along with the data, so the application can tell apart the contexts that have
  // no handler of their own.
  return actions_of(
      link_action(link_event::Data{std::move(*plaintext), packet.record.link.link_id, packet.header.context}));
}

std::vector<Action> Links::open(const event::OpenLink& open) {
  const PublicIdentity* identity = discovery_->lookup_identity(open.destination);
  if (!identity) return {};
  const PathRecord* path = discovery_->path(open.destination);
  if (!path) return {};
  const InterfaceId interface = path->interface;

  auto opening = initiate_link(node_->now(), open.destination, *identity, interface_mtu(interface), node_->random());
  // Stored before the request is handed out, so the returning proof finds its link. It gets no
  // handshake entry, so making room for incoming requests never removes it.
  add(LinkRecord(std::move(opening.link), interface));
  return actions_of(action::Send{interface, Frame(std::move(opening.request))});
}

std::vector<Action> Links::close(const event::CloseLink& close) {
  auto found = links_.find(close.link);
  if (found == links_.end()) return {};
  std::vector<Action> actions;
  // Read before remove destroys the record. A link without an interface is still removed and
  // reported, only without a packet to the peer.
  if (const auto interface = found->second.interface) {
    actions.push_back(action::Send{*interface, Frame(close_packet(close.link))});
  }
  remove(found);
  actions.push_back(link_action(link_event::Closed{link_event::CloseReason::Local, close.link}));
  return actions;
}

std::vector<Action> Links::identify(const event::IdentifyOnLink& identify) {
  LinkRecord* record = find(identify.link);
  if (!record) return {};
  return send_on(*record, identification_plaintext(identify.link, node_->identity()), context::LinkIdentify);
}

std::vector<Action> Links::send(const LinkId& link, ByteView payload, std::uint8_t context) {
  LinkRecord* record = find(link);
  if (!record) return {};
  return send_on(*record, payload, context);
}

void Links::mix_key(const event::MixLinkKey& mix) {
  // An unknown link is ignored.
  if (LinkRecord* record = find(mix.link)) mix_link_key(record->link, mix.material);
}

void Links::tick(std::vector<Action>& actions) {
  const Instant now = node_->now();
  sent_.expire(now, kSentLinkPacketSecs);
  // Collected apart so that the closes follow all keep-alives in the action list.
  std::vector<Action> closes;
  for (auto found = links_.begin(); found != links_.end();) {
    LinkRecord& record = found->second;
    switch (link_timer(record.link, now)) {
      case LinkTimer::Idle:
        break;
      case LinkTimer::Expire:
        closes.push_back(link_action(link_event::Closed{link_event::CloseReason::TimedOut, found->first}));
        // Already the next link, so continue must skip the increment below. The close was built
        // first because it reads the id from the entry being removed.
        found = remove(found);
        continue;
      case LinkTimer::SendKeepalive: {
        Frame packet(keepalive_packet(record.link));
        // Restarts the keep-alive interval even if the link has no interface to send on. The
        // packet is unencrypted, so no hash is noted for it.
        record.link.last_outbound = now;
        if (record.interface) actions.push_back(action::Send{*record.interface, std::move(packet)});
        break;
      }
    }
    ++found;
  }
  for (Action& close : closes) actions.push_back(std::move(close));
}

}  // namespace nimbor::gateway
