// Links inside the engine: accepting requests, completing handshakes, the link commands, what arrives on a link
// and the link timers. The cryptography and packet forms live in link.cpp; this file keeps the tables right.
#include <utility>

#include "nimbor/gateway/gateway.hpp"
#include "nimbor/gateway/link.hpp"

namespace nimbor::gateway {

namespace {

// An interface without an entry in the table gets kDefaultInterfaceMtu.
std::uint32_t interface_mtu(const std::unordered_map<InterfaceId, std::uint32_t>& mtus, InterfaceId interface) {
  auto found = mtus.find(interface);
  return found == mtus.end() ? kDefaultInterfaceMtu : found->second;
}

// Built by appending rather than from an initializer list, whose element copies of these variants g++ misreads
// as uses of uninitialised memory.
std::vector<Action> actions_of(auto... actions) {
  std::vector<Action> out;
  // The arguments were taken by value, so they can be moved into the vector; move-only parts are
  // never copied.
  out.reserve(sizeof...(actions));
  (out.emplace_back(std::move(actions)), ...);
  return out;
}

action::LinkEvent link_action(auto event) {
  return action::LinkEvent{std::move(event)};
}

}  // namespace

// The three tables share the link id as key and must lose it together, or a later link could find
// leftovers. Absent entries are harmless. Pass an id held outside these tables: a reference to a
// stored key would dangle after the first erase.
void Gateway::remove_link(const LinkId& link) {
  links_.erase(link);
  link_interfaces_.erase(link);
  link_identities_.erase(link);
}

// Accepts a link on behalf of a local destination. A refusal for any reason returns no actions, so
// the sender gets no answer, and the tables change only once the request has been accepted.
std::vector<Action> Gateway::handle_link_request(InterfaceId interface, const PacketHeader& header,
                                                 const Frame& frame) {
  if (!local_destinations_.contains(DestinationHash(header.destination))) return {};
  if (links_.size() >= kMaxLinks) return {};
  // A request seen on the wire must not let anyone replace a live link and its keys by sending it again.
  if (links_.contains(link_id_from_request(frame))) return {};

  auto accepted = accept_link_request(now_, frame, identity_, interface_mtu(interface_mtus_, interface), *random_);
  if (!accepted) return {};
  // Copied out because the link is moved into the table two lines below.
  const LinkId link = accepted->link.link_id;
  link_interfaces_.insert_or_assign(link, interface);
  links_.insert_or_assign(link, std::move(accepted->link));
  return actions_of(action::Send{interface, Frame(std::move(accepted->proof))});
}

// A proof is addressed to the link id, not to a destination, so the header leads straight to the
// pending link. The free function updates that entry in place and returns the encrypted round-trip
// packet to send back.
std::vector<Action> Gateway::handle_link_proof(InterfaceId interface, const PacketHeader& header,
                                               const Frame& payload) {
  const LinkId link(header.destination);
  auto found = links_.find(link);
  if (found == links_.end()) return {};
  // The qualifier is needed: inside the class, the member of the same name hides the free
  // function.
  auto rtt_packet = gateway::handle_link_proof(found->second, now_, payload, *random_);
  if (!rtt_packet) return {};
  auto recorded = link_interfaces_.find(link);
  // The interface recorded when the link was opened wins; the one the proof came in on is just a
  // fallback.
  const InterfaceId out = recorded == link_interfaces_.end() ? interface : recorded->second;
  return actions_of(
      action::Send{out, Frame(std::move(*rtt_packet))},
      link_action(link_event::Established{link, found->second.rtt.value_or(std::chrono::nanoseconds{0})}));
}

// Works in stages: a close ends the link at once, then activity is recorded, then contexts with
// their own handler are routed with the payload still encrypted. What remains is decrypted here
// and sorted by context a second time.
std::vector<Action> Gateway::handle_link_data(InterfaceId, const PacketHeader& header, const Frame& frame,
                                              const Frame& payload) {
  const LinkId link(header.destination);
  // Handled before the decryption stage because close_packet does not encrypt its payload.
  if (header.context == context::LinkClose) {
    if (!links_.contains(link)) return {};
    remove_link(link);
    return actions_of(link_action(link_event::Closed{link_event::CloseReason::Peer, link}));
  }

  auto found = links_.find(link);
  if (found == links_.end()) return {};
  Link& entry = found->second;
  // Counted as activity before anything is read, so that even an unreadable packet keeps the link alive.
  entry.last_inbound = now_;

  switch (header.context) {
    case context::ResourcePart:
    case context::ResourceAdvertisement:
    case context::ResourceRequest:
    case context::HashmapUpdate:
      return handle_resource_data(link, header, frame, payload);
    case context::Request:
      return handle_request_data(link, header, frame, payload);
    case context::Response:
      return handle_response_data(link, header, frame, payload);
    case context::Channel:
      return handle_channel_data(link, header, frame, payload);
    case context::Keepalive:
      return {};
    // Must be routed before the common decryption, since handle_link_rtt decrypts for itself. It
    // also refuses a link that is already Active, so a repeated packet does not report Established
    // again.
    case context::LinkRtt: {
      auto rtt = gateway::handle_link_rtt(entry, now_, payload);
      if (!rtt) return {};
      return actions_of(link_action(link_event::Established{link, *rtt}));
    }
    default:
      break;
  }

  auto plaintext = link_decrypt(entry, payload);
  if (!plaintext) return {};
  switch (header.context) {
    case context::Pipe:
      return actions_of(action::PipeData{link, std::move(*plaintext)});
    case context::LinkIdentify: {
      auto identity = read_identification(*plaintext, link);
      if (!identity) return {};
      // A later identification on the same link replaces the earlier one.
      link_identities_.insert_or_assign(link, *identity);
      return actions_of(link_action(link_event::Identified{link, identity_hash(*identity)}));
    }
    default:
      // Contexts not named above reach the application with their byte attached, so it can tell
      // them apart.
      return actions_of(link_action(link_event::Data{std::move(*plaintext), link, header.context}));
  }
}

// Shared path of the send commands. An unknown link, one that is not Active, a failed encryption
// or a missing interface yields no actions.
std::vector<Action> Gateway::send_on_link(const LinkId& link, const Frame& payload, std::uint8_t context) {
  auto found = links_.find(link);
  if (found == links_.end()) return {};
  auto packet = link_send(found->second, payload, context, *random_);
  if (!packet) return {};
  auto recorded = link_interfaces_.find(link);
  if (recorded == link_interfaces_.end()) return {};
  // Set only after the packet and its interface are both in hand, so that a failed send does not
  // put off the next keep-alive.
  found->second.last_outbound = now_;
  return actions_of(action::Send{recorded->second, Frame(std::move(*packet))});
}

// Needs both a known identity, to verify the proof later, and a path, to choose the interface.
// Without either, nothing is sent and no link is recorded.
std::vector<Action> Gateway::on_open_link(event::OpenLink open) {
  const PublicIdentity* identity = known_identities_.lookup(open.destination);
  if (!identity) return {};
  const PathRecord* path = paths_.find(open.destination);
  if (!path) return {};
  const InterfaceId interface = path->interface;

  auto opening = initiate_link(now_, open.destination, *identity, interface_mtu(interface_mtus_, interface), *random_);
  // The id is fixed by the request bytes, so it is known before the peer answers, and the pending
  // link can be filed under it for the proof to find.
  const LinkId link = opening.link.link_id;
  link_interfaces_.insert_or_assign(link, interface);
  links_.insert_or_assign(link, std::move(opening.link));
  return actions_of(action::Send{interface, Frame(std::move(opening.request))});
}

std::vector<Action> Gateway::on_close_link(event::CloseLink close) {
  if (!links_.contains(close.link)) return {};
  std::vector<Action> actions;
  // The interface has to be read before remove_link erases it. If none is recorded, the link still
  // closes locally and the peer is not told.
  if (auto recorded = link_interfaces_.find(close.link); recorded != link_interfaces_.end()) {
    actions.push_back(action::Send{recorded->second, Frame(close_packet(close.link))});
  }
  remove_link(close.link);
  actions.push_back(link_action(link_event::Closed{link_event::CloseReason::Local, close.link}));
  return actions;
}

std::vector<Action> Gateway::on_identify_on_link(event::IdentifyOnLink identify) {
  // Checked up front so that no signature is computed for an unknown link; send_on_link repeats
  // the lookup and also requires the link to be Active.
  if (!links_.contains(identify.link)) return {};
  return send_on_link(identify.link, Frame(identification_plaintext(identify.link, identity_)), context::LinkIdentify);
}

std::vector<Action> Gateway::on_pipe_send(event::PipeSend send) {
  return send_on_link(send.link, send.payload, context::Pipe);
}

std::vector<Action> Gateway::on_link_send(event::LinkSend send) {
  return send_on_link(send.link, send.payload, send.context);
}

std::vector<Action> Gateway::on_mix_link_key(event::MixLinkKey mix) {
  // The result is ignored: a link whose handshake has not yet produced a shared secret keeps its
  // state unchanged.
  if (auto found = links_.find(mix.link); found != links_.end()) mix_link_key(found->second, mix.material);
  return {};
}

// Appends to the caller's list. Expired links are collected first and removed after the loop,
// because erasing the current entry would invalidate the iterator the loop stands on.
void Gateway::run_link_timers(std::vector<Action>& actions) {
  std::vector<LinkId> expired;
  for (auto& [id, link] : links_) {
    switch (link_timer(link, now_)) {
      case LinkTimer::Idle:
        break;
      case LinkTimer::Expire:
        link.state = LinkState::Expired;
        // A copy of the id, so it outlives the table entry and can still be named in the Closed
        // event.
        expired.push_back(id);
        break;
      case LinkTimer::SendKeepalive: {
        Frame packet(keepalive_packet(link));
        // Marked as sent even if no interface is recorded; otherwise such a link would come up for
        // a keep-alive on each run.
        link.last_outbound = now_;
        if (auto recorded = link_interfaces_.find(id); recorded != link_interfaces_.end()) {
          actions.push_back(action::Send{recorded->second, std::move(packet)});
        }
        break;
      }
    }
  }
  for (const LinkId& id : expired) {
    remove_link(id);
    actions.push_back(link_action(link_event::Closed{link_event::CloseReason::TimedOut, id}));
  }
}

// Resource transfer, requests and responses, and the channel ride on links but are served by their own parts of
// the engine; until those exist, what arrives for them is dropped and their commands send nothing.

std::vector<Action> Gateway::handle_resource_data(const LinkId&, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::handle_request_data(const LinkId&, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::handle_response_data(const LinkId&, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::handle_channel_data(const LinkId&, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::handle_resource_proof(InterfaceId, const PacketHeader&, const Frame&, const Frame&) {
  return {};
}

std::vector<Action> Gateway::on_send_resource(event::SendResource) {
  return {};
}

std::vector<Action> Gateway::on_channel_send(event::ChannelSend) {
  return {};
}

std::vector<Action> Gateway::on_send_request(event::SendRequest) {
  return {};
}

std::vector<Action> Gateway::on_send_response(event::SendResponse) {
  return {};
}

}  // namespace nimbor::gateway
