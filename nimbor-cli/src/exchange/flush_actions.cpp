/*
 * Sends the frames of a step's Send actions in order, retrying each one until it is written, its
 * channel has closed or the deadline has passed.
 */
#include "exchange/flush_actions.hpp"

#include "exchange/ready_wait.hpp"

namespace nimbor::cli {

asio::awaitable<bool> flush_actions(std::vector<gateway::Action> actions, iface::Sender<Frame>& outbound,
                                    LoopContext& loop) {
  ReadyWait room(loop.executor());
  for (auto& action : actions) {
    auto* send = std::get_if<gateway::action::Send>(&action);
    if (!send) continue;
    Frame frame = std::move(send->frame);
    for (;;) {
      auto sent = outbound.try_send(std::move(frame));
      if (sent || sent.error().reason == iface::TrySendError<Frame>::Reason::Closed) break;
      // A full channel gives the frame back in the error, so the same frame is tried again and
      // order holds.
      frame = std::move(sent.error().item);
      if (loop.expired(loop.clock().now())) co_return false;
      room.arm(loop.wakeup(), [&](auto handler) { outbound.async_wait_room(std::move(handler)); });
      co_await loop.wait(Instant::max());
    }
  }
  co_return true;
}

}  // namespace nimbor::cli
