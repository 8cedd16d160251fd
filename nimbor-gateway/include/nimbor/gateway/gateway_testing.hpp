#pragma once
// For tests and test peers only: fills the tables that the program itself leaves empty, so the branches that
// read them can be exercised, and looks into the tables to check what an event left behind.
#include <cstddef>
#include <cstdint>

#include "nimbor/gateway/gateway.hpp"

namespace nimbor::gateway {

struct GatewayTesting {
  // Received SINGLE data to this local destination is answered with a delivery proof.
  static void prove_all(Gateway& gateway, const DestinationHash& destination) {
    gateway.delivery_.prove_all_.insert(destination);
  }
  static void set_group_key(Gateway& gateway, const DestinationHash& destination, const crypto::DerivedKey& key) {
    gateway.delivery_.group_keys_.insert_or_assign(destination, crypto::DerivedKey(key.view()));
  }
  static void set_interface_mtu(Gateway& gateway, InterfaceId interface, std::uint32_t mtu) {
    gateway.links_.interface_mtus_.insert_or_assign(interface, mtu);
  }
  static void set_access_code(Gateway& gateway, InterfaceId interface, IfacConfig config) {
    gateway.access_codes_.configure(interface, std::move(config));
  }
  // `announced`: the destination puts its first own ratchet into its announces.
  static void add_local_ratchet(Gateway& gateway, const DestinationHash& destination, RatchetSecret secret,
                                bool announced) {
    gateway.discovery_.ratchets_.add_local(destination, std::move(secret));
    if (announced) gateway.discovery_.ratchet_destinations_.insert(destination);
  }

  static void set_request_policy(Gateway& gateway, RequestPolicy policy) {
    gateway.requests_.policy_ = std::move(policy);
  }
  static bool request_pending(const Gateway& gateway, const LinkId& link, const Hash16& id) {
    const LinkRecord* record = gateway.links_.find(link);
    return record && record->requests.is_pending(id);
  }
  static std::size_t pending_request_count(const Gateway& gateway, const LinkId& link) {
    const LinkRecord* record = gateway.links_.find(link);
    return record ? record->requests.pending_count() : 0;
  }

  // A link with no interface recorded.
  static void add_link(Gateway& gateway, Link link) { gateway.links_.add(LinkRecord(std::move(link), std::nullopt)); }
  static const Link* link(const Gateway& gateway, const LinkId& id) {
    const LinkRecord* record = gateway.links_.find(id);
    return record ? &record->link : nullptr;
  }
  static std::size_t link_count(const Gateway& gateway) { return gateway.links_.links_.size(); }
  static const PublicIdentity* link_identity(const Gateway& gateway, const LinkId& id) {
    const LinkRecord* record = gateway.links_.find(id);
    return record && record->remote_identity ? &*record->remote_identity : nullptr;
  }

  static const ChannelState* channel(const Gateway& gateway, const LinkId& id) {
    const LinkRecord* record = gateway.links_.find(id);
    return record && record->channel ? &*record->channel : nullptr;
  }
  // The link's channel, made afresh with its next sequence numbers where a long stream would have left them.
  static void start_channel_at(Gateway& gateway, const LinkId& id, std::uint16_t next_send,
                               std::uint16_t next_receive) {
    LinkRecord* record = gateway.links_.find(id);
    record->channel.emplace(gateway.channel_budget_);
    record->channel->next_send = next_send;
    record->channel->next_receive = next_receive;
  }
  static std::size_t channel_held_bytes(const Gateway& gateway) { return gateway.channel_budget_.held(); }

  static const PathRecord* path(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.discovery_.path(destination);
  }
  static bool knows_identity(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.discovery_.known_identities_.contains(destination);
  }
  static const crypto::X25519PublicKey* remote_ratchet(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.discovery_.ratchets_.remote_public(destination);
  }
  static std::size_t receipt_count(const Gateway& gateway) { return gateway.delivery_.receipts_.size(); }
  static std::size_t path_count(const Gateway& gateway) { return gateway.discovery_.paths_.size(); }
  static std::size_t known_identity_count(const Gateway& gateway) {
    return gateway.discovery_.known_identities_.size();
  }
  static const RelayTables& relay_tables(const Gateway& gateway) { return gateway.transport_.tables_; }
  static std::size_t remote_ratchet_count(const Gateway& gateway) { return gateway.discovery_.ratchets_.remote_size(); }
  static std::size_t local_ratchet_count(const Gateway& gateway) { return gateway.discovery_.ratchets_.local_size(); }
};

}  // namespace nimbor::gateway
