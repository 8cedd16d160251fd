/*
 * Carries a connection's traffic between its socket and the link's channels. The reader feeds
 * received bytes to a deframer and passes the frames on between an Opened and an Ended item; the
 * writer encodes queued frames into one batch, writes it and reports the count to the shared
 * WriteProgress. Both switch off throwing on cancellation, so their closing steps run after a
 * cancelled wait too.
 */
#include "tcp/connection_tasks.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::iface {

using asio::use_awaitable;
using asio::experimental::as_tuple;

template <class Buffers>
asio::awaitable<bool> write_whole(asio::ip::tcp::socket& socket, const Buffers& buffers) {
  const std::size_t size = asio::buffer_size(buffers);
  // The empty slot takes the place of the coroutine's own, so the link's cancel signal does not
  // reach this write and cannot cut a frame in half.
  auto [error, written] = co_await asio::async_write(
      socket, buffers, asio::bind_cancellation_slot(asio::cancellation_slot(), as_tuple(use_awaitable)));
  co_return !error && written == size;
}

// The template's body is in this source file, so other files can link against just the buffer
// types instantiated here; a further type needs its own line.
template asio::awaitable<bool> write_whole(asio::ip::tcp::socket&, const asio::const_buffer&);
template asio::awaitable<bool> write_whole(asio::ip::tcp::socket&, const std::vector<asio::const_buffer>&);

asio::awaitable<std::optional<Frame>> next_outbound(Receiver<Frame>& outbound, const CancelToken& token,
                                                    const std::function<void()>& before_wait) {
  while (!token.is_cancelled()) {
    auto frame = outbound.try_receive();
    if (frame) co_return std::move(*frame);
    if (before_wait) before_wait();
    if (frame.error() == RecvError::Closed) co_return std::nullopt;
    // The outcome is ignored: after a wake-up or a cancelled wait alike, the loop looks at the
    // token and the queue again.
    co_await outbound.async_wait_ready(as_tuple(use_awaitable));
  }
  if (before_wait) before_wait();
  co_return std::nullopt;
}

namespace {

// The way on for an item that found no room: the receiver is woken to make some, and the item waits for it.
// False once the receiver is gone or the wait was cancelled.
asio::awaitable<bool> send_when_room(Sender<LinkInbound>& inbound, TrySendError<LinkInbound> refused) {
  if (refused.reason == TrySendError<LinkInbound>::Reason::Closed) co_return false;
  // Items queued by try_send_unwoken have not woken the receiver yet; waiting for room without
  // this could leave both sides asleep.
  inbound.wake_receiver();
  co_return static_cast<bool>(co_await inbound.send(std::move(refused.item)));
}

asio::awaitable<bool> deliver(Sender<LinkInbound>& inbound, LinkInbound item) {
  auto sent = inbound.try_send_unwoken(std::move(item));
  if (!sent && !co_await send_when_room(inbound, std::move(sent.error()))) co_return false;
  inbound.wake_receiver();
  co_return true;
}

// True when the socket or the token ended the reading, false when an item could not be delivered;
// tcp_reader_task sends Ended only after true.
asio::awaitable<bool> read_frames(asio::ip::tcp::socket& connection, ConnectionId id, Sender<LinkInbound>& inbound,
                                  const CancelToken& token, detail::ConnectionTable& connections) {
  const auto buffer = std::make_unique<std::uint8_t[]>(READ_BUFFER_SIZE);
  // Lives across reads, so a frame that one read cuts off is completed by the next.
  HdlcDeframer deframer;
  std::vector<Bytes> frames;
  while (!token.is_cancelled()) {
    auto [error, count] =
        co_await connection.async_read_some(asio::buffer(buffer.get(), READ_BUFFER_SIZE), as_tuple(use_awaitable));
    if (error || count == 0) break;
    connections.heard(id);
    frames.clear();
    deframer.feed(ByteView(buffer.get(), count), frames);
    // The frames of one read go over together, and a loop waiting on this thread takes them at once, within
    // the wake-up, before the next read.
    for (auto& frame : frames) {
      auto sent = inbound.try_send_unwoken(LinkInbound::received(id, Frame(std::move(frame))));
      if (!sent && !co_await send_when_room(inbound, std::move(sent.error()))) co_return false;
    }
    inbound.wake_receiver();
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> tcp_reader_task(Connection connection, ConnectionId id, Sender<LinkInbound> inbound,
                                      CancelToken token, std::shared_ptr<detail::ConnectionTable> connections) {
  co_await asio::this_coro::throw_if_cancelled(false);
  bool receiver_left = !co_await deliver(inbound, LinkInbound::opened(id));
  if (!receiver_left) receiver_left = !co_await read_frames(*connection, id, inbound, token, *connections);
  // Done before Ended is sent, as that may wait for room and the dead connection should not count
  // meanwhile. Where close_idlest has already erased the entry, this does nothing.
  connections->remove(id);
  if (!receiver_left && !token.is_cancelled()) co_await deliver(inbound, LinkInbound::ended(id));
}

asio::awaitable<void> tcp_writer_task(Connection connection, Receiver<Frame> outbound, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Bytes batch;
  // The extra eighth is for the frame that crosses the limit, as the size is checked before a
  // frame is added. A batch of 65,000 bytes still takes a frame of 602 encoded bytes and ends at
  // 65,602, within the 73,728 reserved; a much larger frame makes the buffer grow.
  batch.reserve(WRITE_BATCH_SIZE + WRITE_BATCH_SIZE / 8);
  while (auto first = co_await next_outbound(outbound, token)) {
    batch.clear();
    hdlc_encode_into(*first, batch);
    std::uint64_t count = 1;
    while (batch.size() < WRITE_BATCH_SIZE) {
      auto frame = outbound.try_receive();
      if (!frame) break;
      hdlc_encode_into(*frame, batch);
      ++count;
    }
    // A failed batch leaves the loop before frames_done, so its frames are not reported as
    // written.
    if (!co_await write_whole(*connection, asio::const_buffer(batch.data(), batch.size()))) break;
    progress->frames_done(count, 0);
  }
  { auto dropped = std::move(outbound); }
  // Releases a flush that waits for frames this task will no longer take.
  progress->end_stage();
  std::error_code ignored;
  connection->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace nimbor::iface
