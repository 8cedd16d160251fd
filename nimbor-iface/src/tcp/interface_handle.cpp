/*
 * The holder's side of a link: it passes requests about connections to the table and waits, within
 * a time bound, for writing to finish. flush waits in two steps on the shared WriteProgress, first
 * for the queued frames to be handed on and then for the writers to reach the broadcast head.
 * end_writing gives up the sender and, on a client link, waits for the inbound channel to close.
 */
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "nimbor/iface/tcp/link.hpp"
#include "tcp/connection_table.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {

using namespace asio::experimental::awaitable_operators;
using asio::use_awaitable;
using asio::experimental::as_tuple;

InterfaceHandle::InterfaceHandle(Sender<Frame> outbound_frames, Receiver<LinkInbound> inbound_items, CancelToken token,
                                 std::uint64_t id, std::shared_ptr<detail::WriteProgress> progress,
                                 std::shared_ptr<detail::ConnectionTable> connections, bool client)
    : outbound(std::move(outbound_frames)),
      inbound(std::move(inbound_items)),
      cancel(std::move(token)),
      interface_id(id),
      progress_(std::move(progress)),
      connections_(std::move(connections)),
      client_(client) {}

void InterfaceHandle::close_connection(ConnectionId id) const {
  if (connections_) connections_->close(id);
}

void InterfaceHandle::keep_connections(std::function<bool(ConnectionId)> kept) const {
  if (connections_) connections_->keep(std::move(kept));
}

namespace {

// Waits for `reached` (re-checked after every change of the progress) or the timer. False on the timer.
template <class Reached>
asio::awaitable<bool> wait_for(std::shared_ptr<detail::WriteProgress> progress, asio::steady_timer& timer,
                               Reached reached) {
  for (;;) {
    {
      // The lock covers the check alone and is released before the wait, so that the tasks can
      // record progress meanwhile. As the check comes before the timer, a goal already reached
      // gives true even when the time is up.
      std::lock_guard lock(progress->mutex);
      if (reached(*progress)) co_return true;
    }
    auto woke =
        co_await (detail::async_wait_until(progress, &detail::WriteProgress::waits, reached, as_tuple(use_awaitable)) ||
                  timer.async_wait(as_tuple(use_awaitable)));
    if (woke.index() == 1) co_return false;
  }
}

}  // namespace

asio::awaitable<bool> InterfaceHandle::flush(std::chrono::steady_clock::duration bound) const {
  auto progress = progress_;
  // Fixed at the call: frames sent afterwards do not prolong the flush.
  const std::uint64_t target = outbound.sent_total();
  // One timer bounds both waits together: with a bound of 2 s, a first wait of 1.5 s leaves 0.5 s
  // for the second.
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  const bool taken = co_await wait_for(
      progress, timer, [target](const detail::WriteProgress& p) { return p.handed_on >= target || p.stage_ended; });
  std::uint64_t head = 0;
  {
    std::lock_guard lock(progress->mutex);
    // The stage may have ended short of the target: with 10 frames sent and 8 handed on, the wait
    // returns true but the flush fails.
    if (!taken || progress->handed_on < target) co_return false;
    head = progress->broadcast_head;
  }
  co_return co_await wait_for(progress, timer,
                              [head](const detail::WriteProgress& p) { return p.writers_reached(head); });
}

asio::awaitable<void> InterfaceHandle::end_writing(std::chrono::steady_clock::duration bound) {
  // Giving up the sender lets the outbound channel close; the client's writer still writes what is
  // queued, then shuts down the sending direction.
  outbound = Sender<Frame>();
  if (!client_) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, bound);
  for (;;) {
    auto item = inbound.try_receive();
    // Items that arrive now are discarded, which keeps room in the channel so that the reader can
    // go on to the end of the stream.
    if (item) continue;
    if (item.error() == RecvError::Closed) co_return;
    auto woke =
        co_await (inbound.async_wait_ready(as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
    if (woke.index() == 1) co_return;
  }
}

}  // namespace nimbor::iface
