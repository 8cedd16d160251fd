#include "tcp/connection_tasks.hpp"

#include <array>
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

asio::awaitable<bool> write_whole(asio::ip::tcp::socket& socket, ByteView bytes) {
  auto [error, written] =
      co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                 asio::bind_cancellation_slot(asio::cancellation_slot(), as_tuple(use_awaitable)));
  co_return !error && written == bytes.size();
}

asio::awaitable<std::optional<Frame>> next_outbound(Receiver<Frame>& outbound, const CancelToken& token) {
  while (!token.is_cancelled()) {
    auto frame = outbound.try_receive();
    if (frame) co_return std::move(*frame);
    if (frame.error() == RecvError::Closed) break;
    co_await outbound.async_wait_ready(as_tuple(use_awaitable));
  }
  co_return std::nullopt;
}

asio::awaitable<void> tcp_reader_task(Connection connection, Sender<Frame> inbound, CancelToken token) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::array<std::uint8_t, READ_BUFFER_SIZE> buffer;
  HdlcDeframer deframer;
  std::vector<Bytes> frames;
  while (!token.is_cancelled()) {
    auto [error, count] = co_await connection->async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
    if (error || count == 0) break;
    frames.clear();
    deframer.feed(ByteView(buffer.data(), count), frames);
    for (auto& frame : frames) {
      if (!co_await inbound.send(Frame(std::move(frame)))) co_return;
    }
  }
}

asio::awaitable<void> tcp_writer_task(Connection connection, Receiver<Frame> outbound, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (auto frame = co_await next_outbound(outbound, token)) {
    const Bytes encoded = hdlc_encode(*frame);
    if (!co_await write_whole(*connection, encoded)) break;
    progress->frame_done(0);
  }
  { auto dropped = std::move(outbound); }
  progress->end_stage();
  std::error_code ignored;
  connection->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace nimbor::iface
