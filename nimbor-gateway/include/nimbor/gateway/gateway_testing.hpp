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
    gateway.prove_all_.insert(destination);
  }
  static void set_group_key(Gateway& gateway, const DestinationHash& destination, const crypto::DerivedKey& key) {
    gateway.group_keys_.insert_or_assign(destination, crypto::DerivedKey(key.view()));
  }
  static void set_interface_mtu(Gateway& gateway, InterfaceId interface, std::uint32_t mtu) {
    gateway.interface_mtus_.insert_or_assign(interface, mtu);
  }
  static void set_access_code(Gateway& gateway, InterfaceId interface, IfacConfig config) {
    gateway.interface_access_codes_.insert_or_assign(interface, std::move(config));
  }
  // `announced`: the destination puts its first own ratchet into its announces.
  static void add_local_ratchet(Gateway& gateway, const DestinationHash& destination, RatchetSecret secret,
                                bool announced) {
    gateway.ratchets_.add_local(destination, std::move(secret));
    if (announced) gateway.ratchet_destinations_.insert(destination);
  }
  static void note_announce_seen(Gateway& gateway, const AnnounceSeenKey& key) {
    gateway.announce_seen_.insert(key, gateway.now_);
  }
  static void note_relay_seen(Gateway& gateway, const Hash16& key) { gateway.relay_seen_.insert(key, gateway.now_); }
  static void note_pending_request(Gateway& gateway, const Hash16& id) {
    gateway.pending_requests_.insert(id, gateway.now_);
  }

  static void add_link(Gateway& gateway, Link link) {
    const LinkId id = link.link_id;
    gateway.links_.insert_or_assign(id, std::move(link));
  }
  static const Link* link(const Gateway& gateway, const LinkId& id) {
    auto found = gateway.links_.find(id);
    return found == gateway.links_.end() ? nullptr : &found->second;
  }
  static std::size_t link_count(const Gateway& gateway) { return gateway.links_.size(); }
  static const PublicIdentity* link_identity(const Gateway& gateway, const LinkId& id) {
    auto found = gateway.link_identities_.find(id);
    return found == gateway.link_identities_.end() ? nullptr : &found->second;
  }

  static const PathRecord* path(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.paths_.find(destination);
  }
  static bool knows_identity(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.known_identities_.contains(destination);
  }
  static const crypto::X25519PublicKey* remote_ratchet(const Gateway& gateway, const DestinationHash& destination) {
    return gateway.ratchets_.remote_public(destination);
  }
  static std::size_t receipt_count(const Gateway& gateway) { return gateway.receipts_.size(); }
  static std::size_t path_count(const Gateway& gateway) { return gateway.paths_.size(); }
  static std::size_t known_identity_count(const Gateway& gateway) { return gateway.known_identities_.size(); }
  static std::size_t remote_ratchet_count(const Gateway& gateway) { return gateway.ratchets_.remote_size(); }
  static std::size_t local_ratchet_count(const Gateway& gateway) { return gateway.ratchets_.local_size(); }
  static bool announce_seen(const Gateway& gateway, const AnnounceSeenKey& key) {
    return gateway.announce_seen_.contains(key);
  }
  static bool relay_seen(const Gateway& gateway, const Hash16& key) { return gateway.relay_seen_.contains(key); }
  static bool request_pending(const Gateway& gateway, const Hash16& id) {
    return gateway.pending_requests_.contains(id);
  }
};

}  // namespace nimbor::gateway
