#include "nimbor/gateway/gateway.hpp"

#include <algorithm>
#include <utility>

#include "nimbor/crypto/prepare.hpp"
#include "overloaded.hpp"

namespace nimbor::gateway {

// Every table draws its own hash key from the engine's random source, so a scripted source gives a fully
// repeatable engine, iteration orders included.
Gateway::Gateway(Identity identity, bool transport, Instant now, crypto::RandomSource& random)
    : random_(&random),
      identity_(std::move(identity)),
      public_identity_(identity_.public_identity()),
      identity_hash_(identity_hash(public_identity_)),
      transport_(transport),
      now_(now),
      path_request_hash_(path_request_destination_hash()),
      paths_(random),
      links_(0, KeyedHash(random)),
      ratchets_(random),
      announce_seen_(random),
      relay_seen_(random),
      receipts_(0, KeyedHash(random)),
      pending_requests_(random),
      local_destinations_(0, KeyedHash(random)),
      app_data_(0, KeyedHash(random)),
      ratchet_destinations_(0, KeyedHash(random)),
      known_identities_(random),
      link_identities_(0, KeyedHash(random)),
      link_interfaces_(0, KeyedHash(random)),
      prove_all_(0, KeyedHash(random)),
      group_keys_(0, KeyedHash(random)) {
  // The first packet must not pay for the primitives' lookup: a probe would measure it as round-trip time.
  crypto::prepare_primitives();
}

Gateway::~Gateway() = default;

void Gateway::attach_interface(InterfaceId interface) {
  if (std::find(interfaces_.begin(), interfaces_.end(), interface) == interfaces_.end()) {
    interfaces_.push_back(interface);
  }
}

DestinationHash Gateway::register_destination(const DestinationName& name) {
  const DestinationHash destination = destination_hash(name_hash(name), identity_hash_);
  local_destinations_.insert_or_assign(destination, name);
  return destination;
}

std::vector<Action> Gateway::handle(GatewayEvent input) {
  std::vector<Action> actions = dispatch(std::move(input));
  if (interface_access_codes_.empty()) return actions;
  // A frame too long to carry a code is left out: the far side would refuse it anyway.
  std::erase_if(actions, [&](Action& action) {
    auto* send = std::get_if<action::Send>(&action);
    if (!send) return false;
    auto config = interface_access_codes_.find(send->interface);
    if (config == interface_access_codes_.end()) return false;
    auto coded = apply_ifac(config->second, send->frame);
    if (!coded) return true;
    send->frame = Frame(std::move(*coded));
    return false;
  });
  return actions;
}

std::vector<Action> Gateway::dispatch(GatewayEvent input) {
  return std::visit(
      overloaded{
          [&](event::InboundFrame& e) { return on_inbound(std::move(e)); },
          [&](event::SendData& e) { return on_send_data(std::move(e)); },
          [&](event::AnnounceDestination& e) { return on_announce_destination(std::move(e)); },
          [&](event::RequestPath& e) { return on_request_path(std::move(e)); },
          [&](event::OpenLink& e) { return on_open_link(std::move(e)); },
          [&](event::CloseLink& e) { return on_close_link(std::move(e)); },
          [&](event::SendResource& e) { return on_send_resource(std::move(e)); },
          [&](event::ChannelSend& e) { return on_channel_send(std::move(e)); },
          [&](event::SendRequest& e) { return on_send_request(std::move(e)); },
          [&](event::IdentifyOnLink& e) { return on_identify_on_link(std::move(e)); },
          [&](event::SendResponse& e) { return on_send_response(std::move(e)); },
          [&](event::PipeSend& e) { return on_pipe_send(std::move(e)); },
          [&](event::LinkSend& e) { return on_link_send(std::move(e)); },
          [&](event::MixLinkKey& e) { return on_mix_link_key(std::move(e)); },
          [&](event::Tick& e) { return on_tick(e); },
          [&](event::Nop&) { return std::vector<Action>{}; },
      },
      input);
}

std::vector<Action> Gateway::broadcast_frame(const Frame& frame) const {
  std::vector<Action> actions;
  actions.reserve(interfaces_.size());
  for (InterfaceId interface : interfaces_) actions.push_back(action::Send{interface, frame});
  return actions;
}

std::optional<crypto::X25519PublicKey> Gateway::announced_ratchet(const DestinationHash& destination) const {
  if (!ratchet_destinations_.contains(destination)) return std::nullopt;
  return ratchets_.announced_public(destination);
}

}  // namespace nimbor::gateway
