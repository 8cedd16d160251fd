/*
 * Waits for whichever comes first, a tick or an inbound frame, and turns the branch taken into an
 * event.
 */
#include "exchange/frame_or_tick.hpp"

#include <array>

#include "exchange/channel_branch.hpp"

namespace nimbor::cli {

asio::awaitable<std::optional<FrameOrTick>> select_frame_or_tick(PeriodicTimer& tick, iface::Receiver<Frame>& inbound,
                                                                 LoopContext& loop) {
  TimerBranch ticks(tick);
  ChannelBranch<Frame> frames(inbound, loop.executor());
  // The order fixes the indices tested below: 0 is the tick, 1 the frame channel.
  const std::array<SelectBranch*, 2> branches{&ticks, &frames};
  const auto taken = co_await select_branch(branches, loop);
  if (!taken) co_return std::nullopt;
  if (*taken == 0) co_return loop_event::Tick{};
  if (auto frame = frames.take()) co_return loop_event::Frame{std::move(*frame)};
  co_return loop_event::Closed{};
}

}  // namespace nimbor::cli
