// The router: every event is decoded as far as needed to know which subsystem owns it, and handed there.
#include "nimbor/gateway/gateway.hpp"

#include <utility>

#include "nimbor/crypto/prepare.hpp"
#include "nimbor/gateway/overloaded.hpp"
#include "nimbor/gateway/route.hpp"

namespace nimbor::gateway {

// Every table draws its own hash key from the engine's random source, so a scripted source gives a fully
// repeatable engine, iteration orders included.
Gateway::Gateway(Identity identity, bool transport, Instant now, crypto::RandomSource& random, ParallelRunner& runner)
    : node_(std::move(identity), transport, now, random),
      discovery_(node_),
      delivery_(node_, discovery_),
      links_(node_, discovery_, access_codes_),
      requests_(node_, links_),
      transport_(node_, discovery_),
      channels_(node_, links_, channel_budget_),
      resources_(node_, links_, runner) {
  // The first packet must not pay for the primitives' lookup: a probe would measure it as round-trip time.
  crypto::prepare_primitives();
}

Gateway::~Gateway() = default;

std::vector<Action> Gateway::handle(GatewayEvent input) {
  std::vector<Action> actions = dispatch(std::move(input));
  access_codes_.apply(actions);
  return actions;
}

std::vector<Action> Gateway::dispatch(GatewayEvent input) {
  return std::visit(overloaded{
                        [&](event::InboundFrame& e) { return on_inbound(std::move(e)); },
                        // To a link, a group or a single destination, tried in that order.
                        [&](event::SendData& e) {
                          const LinkId link(e.destination);
                          return links_.contains(link) ? links_.send(link, e.payload, e.context) : delivery_.send(e);
                        },
                        [&](event::AnnounceDestination& e) { return discovery_.announce(e); },
                        [&](event::RequestPath& e) { return discovery_.request_path(e); },
                        [&](event::OpenLink& e) { return links_.open(e); },
                        [&](event::CloseLink& e) { return links_.close(e); },
                        [&](event::IdentifyOnLink& e) { return links_.identify(e); },
                        [&](event::ChannelSend& e) { return channels_.send(e); },
                        [&](event::PipeSend& e) { return links_.send(e.link, e.payload, context::Pipe); },
                        [&](event::LinkSend& e) { return links_.send(e.link, e.payload, e.context); },
                        [&](event::MixLinkKey& e) {
                          links_.mix_key(e);
                          return std::vector<Action>{};
                        },
                        [&](event::SendRequest& e) { return requests_.send_request(e); },
                        [&](event::SendResponse& e) { return requests_.send_response(e); },
                        [&](event::SendResource& e) { return resources_.send(e); },
                        [&](event::Tick& e) { return on_tick(e); },
                        [](event::Nop&) { return std::vector<Action>{}; },
                        [&](event::ConnectionEnded& e) { return links_.on_connection_ended(e); },
                    },
                    input);
}

// Anything malformed, unverifiable or not for this node is dropped without a word: the empty action list.
std::vector<Action> Gateway::on_inbound(event::InboundFrame inbound) {
  const InterfaceId interface = inbound.interface;
  const auto frame = access_codes_.strip(interface, std::move(inbound.frame));
  if (!frame) return {};
  const auto header = decode_header(*frame);
  if (!header) return {};
  const Frame payload = frame->slice(header->header_len);
  const Route route = route_of(*header, node_);
  if (node_.transport() && route != Route::Transport) {
    if (auto relayed = transport_.along_routes(interface, *header, *frame)) return std::move(*relayed);
  }

  switch (route) {
    case Route::SingleData:
      return delivery_.on_single_data(interface, *header, *frame, payload);
    case Route::GroupData:
      return delivery_.on_group_data(*header, payload);
    case Route::DeliveryProof:
      return delivery_.on_delivery_proof(*header, payload);
    case Route::PathRequest:
      return discovery_.on_path_request(interface, payload);
    case Route::Announce: {
      auto actions = discovery_.on_announce(interface, *header, payload);
      // Only an announce that was learned is passed on.
      if (node_.transport() && !actions.empty()) transport_.rebroadcast(interface, *header, payload, actions);
      return actions;
    }
    case Route::LinkRequest:
      return links_.on_link_request(interface, inbound.connection, *header, *frame);
    case Route::LinkProof:
      return links_.on_link_proof(interface, *header, payload);
    case Route::LinkData:
      return on_link_data(*header, *frame, payload);
    case Route::Transport:
      return transport_.forward(interface, *header, *frame, payload);
    case Route::ResourceProof:
      return resources_.on_proof(*header, payload);
    case Route::Drop:
      return {};
  }
  return {};
}

std::vector<Action> Gateway::on_link_data(const PacketHeader& header, const Frame& frame, const Frame& payload) {
  const LinkId link(header.destination);
  // A close is taken before anything else; its payload is never read.
  if (header.context == context::LinkClose) return links_.on_peer_close(link);
  const ReceivedPacketHash hash(frame);
  // Not even activity: it says nothing of the peer.
  if (links_.is_own_echo(header, hash)) return {};
  LinkRecord* record = links_.arrive(link);
  if (!record) return {};
  return on_link_packet(LinkPacket{*record, header, hash, payload});
}

std::vector<Action> Gateway::on_tick(const event::Tick& tick) {
  node_.set_now(tick.now);
  discovery_.tick(tick.now);
  delivery_.tick(tick.now);
  requests_.tick(tick.now);
  transport_.tick(tick.now);

  std::vector<Action> actions;
  resources_.tick(actions);
  links_.tick(actions);
  return actions;
}

}  // namespace nimbor::gateway
