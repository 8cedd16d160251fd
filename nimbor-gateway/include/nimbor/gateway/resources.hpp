#pragma once
// Resource transfer inside the engine: one outgoing and one incoming resource per link, kept in the link's
// record, driven by the link contexts of the transfer, the resource proof, the SendResource command and the tick.
// Resources are accepted on every link, whichever side opened it.
#include <cstdint>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/gateway/links.hpp"
#include "nimbor/gateway/local_node.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway {

// What the incomplete incoming resources of a node hold in all at most, by their transfer sizes, unless the node
// is given another bound.
inline constexpr std::uint64_t kDefaultIncomingResourceBound = std::uint64_t{4} << 30;

// Takes the Send of `proof`, the proof a Concluded event names, out of `actions`: an application may hold a
// resource's proof back until it has kept what the resource brought.
void hold_back_proof(std::vector<Action>& actions, const Frame& proof);

class Resources {
 public:
  // Compression and decompression run on `runner`, which must outlive the engine.
  Resources(LocalNode& node, Links& links, ParallelRunner& runner) : node_(&node), links_(&links), runner_(&runner) {}

  std::vector<Action> send(event::SendResource& send);
  void bound_incoming(std::uint64_t bytes) { incoming_bound_ = bytes; }

  // Handlers of the link contexts of a transfer.
  std::vector<Action> on_advertisement(const LinkPacket& packet) const;
  std::vector<Action> on_part(const LinkPacket& packet) const;
  std::vector<Action> on_request(const LinkPacket& packet) const;
  std::vector<Action> on_hashmap_update(const LinkPacket& packet) const;
  // A PROOF packet to a link, carrying the receiver's proof of a resource sent on it.
  std::vector<Action> on_proof(const PacketHeader& header, const Frame& payload);

  // Held-back parts, overdue requests and idle incoming resources, at the node's time.
  void tick(std::vector<Action>& actions);

 private:
  std::vector<Action> request_more(LinkRecord& record, std::optional<resource::ResourceRequest> request) const;
  std::vector<Action> complete(LinkRecord& record) const;
  // The transfer sizes of the incomplete incoming resources of every link but `except`.
  std::uint64_t incoming_held(const LinkRecord& except) const;

  LocalNode* node_;
  Links* links_;
  ParallelRunner* runner_;
  std::uint64_t incoming_bound_ = kDefaultIncomingResourceBound;
};

}  // namespace nimbor::gateway
