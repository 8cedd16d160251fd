#pragma once
// The select of every node-mode loop: the next tick or the next inbound frame.
#include <asio/awaitable.hpp>
#include <optional>
#include <variant>

#include "exchange/periodic_timer.hpp"
#include "exchange/select.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/channel.hpp"

namespace nimbor::cli {

namespace loop_event {
struct Tick {};
struct Frame {
  nimbor::Frame frame;
};
// The inbound channel has closed and every frame queued before has been taken.
struct Closed {};
}  // namespace loop_event

using FrameOrTick = std::variant<loop_event::Tick, loop_event::Frame, loop_event::Closed>;

// The next tick or inbound frame, whichever is examined first when both are ready; nothing when the deadline has
// passed while both had to wait.
asio::awaitable<std::optional<FrameOrTick>> select_frame_or_tick(PeriodicTimer& tick, iface::Receiver<Frame>& inbound,
                                                                 LoopContext& loop);

}  // namespace nimbor::cli
