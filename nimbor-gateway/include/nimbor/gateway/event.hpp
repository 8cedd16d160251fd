#pragma once
// One input to the engine. Buffers are shared frames, so handing an event in copies no payload.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/request_forms.hpp"

namespace nimbor::gateway {

namespace resource {
class PreparedPayload;
}

namespace event {

struct InboundFrame {
  InboundFrame() = default;
  InboundFrame(InterfaceId over, Frame received, std::optional<ConnectionId> carried_by = std::nullopt)
      : interface(over), frame(std::move(received)), connection(carried_by) {}

  InterfaceId interface = 0;
  Frame frame;
  // The connection it came over, from an interface that serves several peers and says which.
  std::optional<ConnectionId> connection;
};
// To a link, a group or a single destination, tried in that order.
struct SendData {
  std::uint8_t context = 0;
  Hash16 destination{};
  Frame payload;
};
struct AnnounceDestination {
  DestinationHash destination;
  Frame app_data;
};
struct RequestPath {
  DestinationHash destination;
};
struct OpenLink {
  DestinationHash destination;
};
struct CloseLink {
  LinkId link;
};
struct SendResource {
  LinkId link;
  Frame data;
  Frame metadata;  // empty: none
  // The same data and metadata prepared ahead, off the engine (resource::PreparedPayload); when given, `data` and
  // `metadata` are not looked at. The engine takes its buffers: the resource's token is made over them.
  std::shared_ptr<resource::PreparedPayload> prepared = nullptr;
};
struct ChannelSend {
  std::uint16_t stream = 0;
  LinkId link;
  Frame data;
};
struct SendRequest {
  LinkId link;
  Bytes path;  // only its hash travels
  Frame data;
  // How long the sender waits for the response; a later response is dropped.
  std::chrono::seconds wait = kPendingRequestTime;
};
struct IdentifyOnLink {
  LinkId link;
};
struct SendResponse {
  LinkId link;
  Hash16 request_id{};
  Frame data;
};
struct PipeSend {
  LinkId link;
  Frame payload;
};
struct LinkSend {
  std::uint8_t context = 0;
  LinkId link;
  Frame payload;
};
struct MixLinkKey {
  LinkId link;
  Frame material;
};
struct Tick {
  Instant now;
};
struct Nop {};
// One of an interface's connections has ended: nothing can reach the links whose requests came over it.
struct ConnectionEnded {
  InterfaceId interface = 0;
  ConnectionId connection = 0;
};

}  // namespace event

using GatewayEvent = std::variant<event::InboundFrame, event::SendData, event::AnnounceDestination, event::RequestPath,
                                  event::OpenLink, event::CloseLink, event::SendResource, event::ChannelSend,
                                  event::SendRequest, event::IdentifyOnLink, event::SendResponse, event::PipeSend,
                                  event::LinkSend, event::MixLinkKey, event::Tick, event::Nop, event::ConnectionEnded>;

}  // namespace nimbor::gateway
