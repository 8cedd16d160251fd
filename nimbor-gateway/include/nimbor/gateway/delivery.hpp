#pragma once
// Data to destinations outside links: SINGLE packets encrypted to an identity, with the receipts that wait for
// their delivery proofs, and GROUP packets under a shared key.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nimbor/crypto/derive.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/discovery.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/local_node.hpp"

namespace nimbor::gateway {

inline constexpr std::uint64_t kReceiptSecs = 15;

struct DeliveryReceipt {
  Hash32 full_hash{};
  DestinationHash destination;
  Instant sent;
};

class Delivery {
 public:
  // Keys, identities and paths come from `discovery`.
  Delivery(LocalNode& node, Discovery& discovery);

  std::vector<Action> on_single_data(InterfaceId interface, const PacketHeader& header, const Frame& frame,
                                     const Frame& payload);
  std::vector<Action> on_group_data(const PacketHeader& header, const Frame& payload) const;
  std::vector<Action> on_delivery_proof(const PacketHeader& header, const Frame& payload);
  // To a group when the destination has a group key, else to a single destination with a known path.
  std::vector<Action> send(const event::SendData& send);
  // Also makes the key pair of the next SINGLE packet ahead: sending it then takes one X25519 operation, not two.
  void tick(Instant now);

 private:
  friend struct GatewayTesting;

  std::vector<Action> send_to_group(const event::SendData& send, const crypto::DerivedKey& key) const;

  LocalNode* node_;
  Discovery* discovery_;
  std::unordered_map<Hash16, DeliveryReceipt, KeyedHash> receipts_;
  std::unordered_set<DestinationHash, KeyedHash> prove_all_;
  std::unordered_map<DestinationHash, crypto::DerivedKey, KeyedHash> group_keys_;
  std::optional<EphemeralKey> next_ephemeral_;
};

}  // namespace nimbor::gateway
