#pragma once
// Ratchet keys: the engine's own secrets per local destination, and the newest key each remote destination
// announced. Remote keys arrive from anyone, so that map is capped; at the cap the oldest received gives way.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/x25519.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/keyed_hash.hpp"
#include "nimbor/gateway/recency_map.hpp"

namespace nimbor::gateway {

inline constexpr std::uint64_t kRatchetLifetimeSecs = 2'592'000;

// An X25519 secret of our own and when it was made; the secret is wiped when dropped.
struct RatchetSecret {
  crypto::X25519Secret secret;
  Instant created;
};

struct RemoteRatchet {
  crypto::X25519PublicKey public_key{};
  Instant received;
};

class RatchetStore {
 public:
  static constexpr std::size_t kRemoteLimit = 131'072;

  explicit RatchetStore(crypto::RandomSource& random) : local_(0, KeyedHash(random)), remote_(random) {}

  // Keeps the key unless one received strictly earlier is replaced by it, so two announces between two
  // ticks cannot swap the key back and forth.
  void remember_remote(const DestinationHash& destination, const RemoteRatchet& ratchet);
  const crypto::X25519PublicKey* remote_public(const DestinationHash& destination) const;
  // The public key of the destination's first own ratchet: the one it announces.
  std::optional<crypto::X25519PublicKey> announced_public(const DestinationHash& destination) const;
  // Copies of the own secrets to try when decrypting, in stored order.
  std::vector<crypto::X25519Secret> key_candidates(const DestinationHash& destination) const;
  void add_local(const DestinationHash& destination, RatchetSecret secret);
  void purge(Instant now);

  std::size_t remote_size() const { return remote_.size(); }
  std::size_t local_size() const { return local_.size(); }

 private:
  std::unordered_map<DestinationHash, std::vector<RatchetSecret>, KeyedHash> local_;
  RecencyMap<DestinationHash, RemoteRatchet> remote_;
};

}  // namespace nimbor::gateway
