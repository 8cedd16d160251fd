#pragma once
// The protocol engine: one event in, an ordered list of actions out. It owns every protocol table and its clock,
// and does no input or output: frames, commands and time all arrive as events.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nimbor/crypto/derive.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/ifac.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/keyed_hash.hpp"
#include "nimbor/gateway/known_identities.hpp"
#include "nimbor/gateway/link.hpp"
#include "nimbor/gateway/path_table.hpp"
#include "nimbor/gateway/ratchet_store.hpp"
#include "nimbor/gateway/timestamp_table.hpp"

namespace nimbor::gateway {

inline constexpr std::uint32_t kDefaultInterfaceMtu = 8'192;
inline constexpr std::size_t kMaxLinks = 16'384;
inline constexpr std::uint64_t kAnnounceSeenSecs = 3'600;
inline constexpr std::uint64_t kRelaySeenSecs = 60;
inline constexpr std::uint64_t kReceiptSecs = 15;
inline constexpr std::uint64_t kPendingRequestSecs = 30;

struct DeliveryReceipt {
  Hash32 full_hash{};
  DestinationHash destination;
  Instant sent;
};

// Destination hash followed by the announce's random hash.
using AnnounceSeenKey = std::array<std::uint8_t, 26>;

class Gateway {
 public:
  // `random` serves every random draw of the engine and must outlive it; `now` starts the engine clock.
  Gateway(Identity identity, bool transport, Instant now, crypto::RandomSource& random);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Broadcasts go to the interfaces in the order they were attached; attaching one twice changes nothing.
  void attach_interface(InterfaceId interface);
  DestinationHash register_destination(const DestinationName& name);
  // Never fails: an event that cannot be served gives an empty list.
  std::vector<Action> handle(GatewayEvent input);

  Instant now() const { return now_; }
  const DestinationHash& path_request_hash() const { return path_request_hash_; }

 private:
  friend struct GatewayTesting;

  std::vector<Action> dispatch(GatewayEvent input);
  std::vector<Action> broadcast_frame(const Frame& frame) const;
  std::optional<crypto::X25519PublicKey> announced_ratchet(const DestinationHash& destination) const;

  // Inbound frames.
  std::vector<Action> on_inbound(event::InboundFrame inbound);
  std::vector<Action> handle_single_data(InterfaceId interface, const PacketHeader& header, const Frame& frame,
                                         const Frame& payload);
  std::vector<Action> handle_group_data(const PacketHeader& header, const Frame& payload);
  std::vector<Action> handle_path_request(InterfaceId interface, const Frame& payload);
  std::vector<Action> handle_announce(InterfaceId interface, const PacketHeader& header, const Frame& payload);
  std::vector<Action> handle_delivery_proof(const PacketHeader& header, const Frame& payload);

  // Application commands and time.
  std::vector<Action> on_send_data(event::SendData send);
  std::vector<Action> on_announce_destination(event::AnnounceDestination announce);
  std::vector<Action> on_request_path(event::RequestPath request);
  std::vector<Action> on_tick(event::Tick tick);

  // Links and what travels on them (link_handling.cpp).
  std::vector<Action> handle_link_request(InterfaceId interface, const PacketHeader& header, const Frame& frame);
  std::vector<Action> handle_link_proof(InterfaceId interface, const PacketHeader& header, const Frame& payload);
  std::vector<Action> handle_link_data(InterfaceId interface, const PacketHeader& header, const Frame& frame,
                                       const Frame& payload);
  std::vector<Action> handle_resource_proof(InterfaceId interface, const PacketHeader& header, const Frame& frame,
                                            const Frame& payload);
  std::vector<Action> send_on_link(const LinkId& link, const Frame& payload, std::uint8_t context);
  std::vector<Action> on_open_link(event::OpenLink open);
  std::vector<Action> on_close_link(event::CloseLink close);
  std::vector<Action> on_send_resource(event::SendResource send);
  std::vector<Action> on_channel_send(event::ChannelSend send);
  std::vector<Action> on_send_request(event::SendRequest send);
  std::vector<Action> on_identify_on_link(event::IdentifyOnLink identify);
  std::vector<Action> on_send_response(event::SendResponse send);
  std::vector<Action> on_pipe_send(event::PipeSend send);
  std::vector<Action> on_link_send(event::LinkSend send);
  std::vector<Action> on_mix_link_key(event::MixLinkKey mix);
  // Appends the keep-alive sends, then the close events, of the link timers at `now_`.
  void run_link_timers(std::vector<Action>& actions);
  // Every removal of a link goes through here, so that nothing kept for the link outlives it.
  void remove_link(const LinkId& link);
  // Link data that other parts of the engine serve: resource transfer (contexts 1 to 4), requests, responses
  // and the channel. Each gets the packet after the link's activity has been counted.
  std::vector<Action> handle_resource_data(const LinkId& link, const PacketHeader& header, const Frame& frame,
                                           const Frame& payload);
  std::vector<Action> handle_request_data(const LinkId& link, const PacketHeader& header, const Frame& frame,
                                          const Frame& payload);
  std::vector<Action> handle_response_data(const LinkId& link, const PacketHeader& header, const Frame& frame,
                                           const Frame& payload);
  std::vector<Action> handle_channel_data(const LinkId& link, const PacketHeader& header, const Frame& frame,
                                          const Frame& payload);

  crypto::RandomSource* random_;
  Identity identity_;
  PublicIdentity public_identity_;
  IdentityHash identity_hash_;
  bool transport_;
  Instant now_;
  std::vector<InterfaceId> interfaces_;
  DestinationHash path_request_hash_;

  PathTable paths_;
  std::unordered_map<LinkId, Link, KeyedHash> links_;
  RatchetStore ratchets_;
  TimestampTable<AnnounceSeenKey> announce_seen_;
  TimestampTable<Hash16> relay_seen_;
  std::unordered_map<Hash16, DeliveryReceipt, KeyedHash> receipts_;
  TimestampTable<Hash16> pending_requests_;
  std::unordered_map<DestinationHash, DestinationName, KeyedHash> local_destinations_;
  std::unordered_map<DestinationHash, Bytes, KeyedHash> app_data_;
  std::unordered_set<DestinationHash, KeyedHash> ratchet_destinations_;
  KnownIdentities known_identities_;
  std::unordered_map<LinkId, PublicIdentity, KeyedHash> link_identities_;
  std::unordered_map<LinkId, InterfaceId, KeyedHash> link_interfaces_;
  std::unordered_map<InterfaceId, std::uint32_t> interface_mtus_;
  std::unordered_map<InterfaceId, IfacConfig> interface_access_codes_;
  std::unordered_set<DestinationHash, KeyedHash> prove_all_;
  std::unordered_map<DestinationHash, crypto::DerivedKey, KeyedHash> group_keys_;
};

}  // namespace nimbor::gateway
