#pragma once
// One output of the engine: a frame to write, or a notification for the application.
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/interface_id.hpp"

namespace nimbor::gateway {

namespace link_event {
struct Established {
  LinkId link;
  std::chrono::nanoseconds rtt{0};
};
struct Data {
  Bytes payload;
  LinkId link;
  std::uint8_t context = 0;
};
struct Identified {
  LinkId link;
  IdentityHash identity;
};
// Why a link went away; the numbers are what the application sees.
enum class CloseReason : std::uint8_t { TimedOut = 0, Local = 1, Peer = 2 };
struct Closed {
  CloseReason reason = CloseReason::TimedOut;
  LinkId link;
};
}  // namespace link_event

namespace resource_event {
struct Started {
  Hash32 resource_hash{};
  std::uint64_t size = 0;
};
struct Concluded {
  Frame data;  // on the receiving side, a view into the buffer the resource was rebuilt in
  std::optional<Bytes> metadata;
  Hash32 resource_hash{};
  // On the receiving side, the frame of the resource's proof, sent in the same step: an application may hold that
  // Send back until it has kept what the resource brought. Empty on the sending side.
  Frame proof;
};
inline constexpr std::uint8_t kSendRefused = 1;
inline constexpr std::uint8_t kTransferFailed = 2;
struct Failed {
  // kTransferFailed: a transfer that failed or was given up. kSendRefused: a SendResource that no receiver could
  // take (more parts than a receiver accepts, or metadata too long) or whose packets the link's interface cannot
  // carry, refused before anything was sent.
  std::uint8_t status = kTransferFailed;
  Hash32 resource_hash{};
};
}  // namespace resource_event

namespace action {

struct Send {
  InterfaceId interface = 0;
  Frame frame;
};
struct AnnounceReceived {
  std::uint8_t hops = 0;
  DestinationHash destination;
  PublicIdentity identity;
  Frame app_data;
};
struct ProofReceived {
  std::uint8_t hops = 0;  // of the path to the destination, 0 without one
  DestinationHash destination;
};
struct DataReceived {
  std::uint8_t context = 0;
  DestinationHash destination;
  Bytes plaintext;
};
struct LinkEvent {
  std::variant<link_event::Established, link_event::Data, link_event::Identified, link_event::Closed> event;
};
struct ResourceEvent {
  std::variant<resource_event::Started, resource_event::Concluded, resource_event::Failed> event;
};
struct PathLearned {
  std::uint8_t hops = 0;
  DestinationHash destination;
  Hash16 next_hop{};
};
struct StreamData {
  bool end_of_stream = false;
  std::uint16_t stream = 0;
  LinkId link;
  Bytes data;
};
struct RequestSent {
  LinkId link;
  Hash16 request_id{};
};
struct RequestReceived {
  std::optional<IdentityHash> remote;
  LinkId link;
  Hash16 request_id{};
  Hash16 path_hash{};
  Bytes data;
};
struct ResponseReceived {
  LinkId link;
  Hash16 request_id{};
  Bytes data;
};
struct PipeData {
  LinkId link;
  Bytes payload;
};

}  // namespace action

using Action = std::variant<action::Send, action::AnnounceReceived, action::ProofReceived, action::DataReceived,
                            action::LinkEvent, action::ResourceEvent, action::PathLearned, action::StreamData,
                            action::RequestSent, action::RequestReceived, action::ResponseReceived, action::PipeData>;

}  // namespace nimbor::gateway
