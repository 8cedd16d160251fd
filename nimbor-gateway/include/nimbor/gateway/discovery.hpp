#pragma once
// Announces and paths: what the node learns of remote destinations (their identities, ratchet keys and the paths
// to them) and what it tells others of its own (announces, answers to path requests, path requests of its own).
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/known_identities.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/path_table.hpp"
#include "nimbor/gateway/ratchet_store.hpp"

namespace nimbor::gateway {

class Discovery {
 public:
  explicit Discovery(LocalNode& node);

  // A received announce: learned when it verifies.
  std::vector<Action> on_announce(InterfaceId interface, const PacketHeader& header, const Frame& payload);
  // Answered, on the interface it came from, when it asks for a local destination.
  std::vector<Action> on_path_request(InterfaceId interface, const Frame& payload);
  std::vector<Action> announce(const event::AnnounceDestination& announce);
  std::vector<Action> request_path(const event::RequestPath& request) const;
  void tick(Instant now);

  // A hit becomes the most recently used identity.
  const PublicIdentity* lookup_identity(const DestinationHash& destination) {
    return known_identities_.lookup(destination);
  }
  const PathRecord* path(const DestinationHash& destination) const { return paths_.find(destination); }
  const RatchetStore& ratchets() const { return ratchets_; }

 private:
  friend struct GatewayTesting;

  Bytes announce_of(const DestinationHash& destination, const DestinationName& name, ByteView app_data) const;

  LocalNode* node_;
  PathTable paths_;
  RatchetStore ratchets_;
  KnownIdentities known_identities_;
  std::unordered_map<DestinationHash, Bytes, KeyedHash> app_data_;
  // Local destinations that put their first own ratchet into their announces.
  std::unordered_set<DestinationHash, KeyedHash> ratchet_destinations_;
};

}  // namespace nimbor::gateway
