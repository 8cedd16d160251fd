#pragma once
// Writing the engine's frames to the link, shared by every node-mode loop.
#include <asio/awaitable.hpp>
#include <vector>

#include "exchange/select.hpp"
#include "nimbor/gateway/action.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/channel.hpp"

namespace nimbor::cli {

// Writes the frame of every Send in `actions`, in order, waiting for room; a frame for a closed channel is
// dropped and the flush goes on. Notifications are dropped: the command has looked at them. False when the
// deadline passed while the flush waited; the frames not yet written are then not sent.
asio::awaitable<bool> flush_actions(std::vector<gateway::Action> actions, iface::Sender<Frame>& outbound,
                                    LoopContext& loop);

}  // namespace nimbor::cli
