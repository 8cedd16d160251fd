#pragma once
// The channel of every link: stream writes sent as envelopes of context 14, and received envelopes delivered in
// order as stream data, each received packet proved. A link's channel state lives in its LinkRecord and goes
// with it; this class keeps the budget for what all channels hold back, and whose stream data is read.
#include <functional>
#include <utility>
#include <vector>

#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/channel.hpp"
#include "nimbor/gateway/event.hpp"
#include "nimbor/gateway/links.hpp"
#include "nimbor/gateway/local_node.hpp"

namespace nimbor::gateway {

// Whether a link's stream data is wanted: decoded and reported as StreamData. Unset, every link's is.
using StreamsWanted = std::function<bool(const LinkId&)>;

class Channels {
 public:
  // `budget` counts what the channels hold back; it must outlive every link record.
  Channels(LocalNode& node, Links& links, HeldEnvelopeBudget& budget)
      : node_(&node), links_(&links), budget_(&budget) {}

  // Nothing is sent, and no sequence number used, unless the link is Active and has an interface.
  std::vector<Action> send(const event::ChannelSend& send);
  // A received channel packet: the stream data it makes deliverable, then its proof.
  std::vector<Action> on_channel(const LinkPacket& packet);
  // The stream data of links not wanted still moves their channel on and is proved, but is never decoded: a
  // compressed piece costs far more to expand than to receive, and no one would read it.
  void read_streams(StreamsWanted wanted) { wanted_ = std::move(wanted); }

 private:
  ChannelState& state_of(LinkRecord& record);

  LocalNode* node_;
  Links* links_;
  HeldEnvelopeBudget* budget_;
  StreamsWanted wanted_;
};

}  // namespace nimbor::gateway
