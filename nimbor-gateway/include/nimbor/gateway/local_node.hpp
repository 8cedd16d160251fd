#pragma once
// What every subsystem of the engine reads about the node it runs in: its identity, its clock, its random source,
// its interfaces and the destinations it serves. The engine owns the one instance; subsystems hold a reference.
#include <unordered_map>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/keyed_hash.hpp"

namespace nimbor::gateway {

class LocalNode {
 public:
  // `random` serves every random draw of the engine and must outlive it.
  LocalNode(Identity identity, bool transport, Instant now, crypto::RandomSource& random);

  const Identity& identity() const { return identity_; }
  const IdentityHash& identity_hash() const { return identity_.hash(); }
  // Whether the node relays for others; fixed for its life.
  bool transport() const { return transport_; }
  crypto::RandomSource& random() const { return *random_; }

  Instant now() const { return now_; }
  // Only the tick moves the clock, backwards too: the caller's clock is the truth.
  void set_now(Instant now) { now_ = now; }

  // Broadcasts go to the interfaces in the order they were attached; attaching one twice changes nothing.
  void attach_interface(InterfaceId interface);
  std::vector<Action> broadcast(const Frame& frame) const;

  DestinationHash register_destination(const DestinationName& name);
  // The name a local destination was registered under, or nothing when it is not ours.
  const DestinationName* local_name(const DestinationHash& destination) const;
  bool is_local(const DestinationHash& destination) const { return local_destinations_.contains(destination); }
  const DestinationHash& path_request_hash() const { return path_request_hash_; }

 private:
  crypto::RandomSource* random_;
  Identity identity_;
  bool transport_;
  Instant now_;
  std::vector<InterfaceId> interfaces_;
  DestinationHash path_request_hash_;
  std::unordered_map<DestinationHash, DestinationName, KeyedHash> local_destinations_;
};

}  // namespace nimbor::gateway
