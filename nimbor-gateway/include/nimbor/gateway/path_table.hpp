#pragma once
// Where each remote destination was last heard from. Anyone can mint destinations and announce them, so the table
// is capped; at the cap the path learned longest ago gives way.
#include <cstddef>
#include <cstdint>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/gateway/instant.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/gateway/recency_map.hpp"

namespace nimbor::gateway {

inline constexpr std::uint64_t kPathLifetimeSecs = 604'800;

struct PathRecord {
  Instant learned;
  Instant expires;
  DestinationHash destination;
  Hash16 next_hop{};
  InterfaceId interface = 0;
  std::uint8_t hops = 0;
};

class PathTable {
 public:
  static constexpr std::size_t kLimit = 131'072;

  explicit PathTable(crypto::RandomSource& random) : paths_(random) {}

  // The newest announce wins, whatever the hops or age of the path it replaces.
  void learn(const PathRecord& record) { paths_.put_within(kLimit, record.destination, record); }
  const PathRecord* find(const DestinationHash& destination) const { return paths_.find(destination); }
  void expire(Instant now) {
    paths_.erase_if([now](const DestinationHash&, const PathRecord& path) { return path.expires <= now; });
  }
  std::size_t size() const { return paths_.size(); }

 private:
  RecencyMap<DestinationHash, PathRecord> paths_;
};

}  // namespace nimbor::gateway
