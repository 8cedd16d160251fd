#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <optional>

#include "nimbor/iface/tcp/framing.hpp"
#include "nimbor/iface/tcp/link.hpp"
#include "tcp/broadcast.hpp"
#include "tcp/connect.hpp"
#include "tcp/connection_table.hpp"
#include "tcp/connection_tasks.hpp"
#include "tcp/link_task.hpp"
#include "tcp/resolve.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {
namespace {

using asio::use_awaitable;
using asio::experimental::as_tuple;
using Acceptor = asio::ip::tcp::acceptor;

constexpr int kBacklog = 128;
constexpr std::size_t kBroadcastCapacity = 256;
// An accept that fails (say, out of descriptors) would fail again at once: retrying without a pause spins.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

// Opened, bound and listening by hand: the acceptor's own listen uses the system's maximum backlog.
Result<int, IoError> listen_on(const asio::ip::tcp::endpoint& endpoint) {
  const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return unexpected(IoError::last_os_error());
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0 || ::listen(fd, kBacklog) != 0) {
    const IoError error = IoError::last_os_error();
    ::close(fd);
    return unexpected(error);
  }
  return fd;
}

asio::awaitable<void> tcp_fanout_task(Receiver<Frame> outbound, BroadcastSender broadcast, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // The connections' writers are woken once the queued frames are all put, so each takes them in one write.
  const std::function<void()> wake_writers = [&broadcast] { broadcast.wake_subscribers(); };
  while (auto frame = co_await next_outbound(outbound, token, wake_writers)) {
    // Encoded once for every connection; with none connected it is dropped.
    const std::uint64_t head = broadcast.send_unwoken(Frame(hdlc_encode(*frame)));
    progress->frames_done(1, head);
  }
  { auto dropped = std::move(outbound); }
  progress->end_stage();
}

asio::awaitable<void> tcp_conn_writer_task(Connection connection, BroadcastSubscription subscription, CancelToken token,
                                           std::shared_ptr<detail::WriteProgress> progress, std::uint64_t writer) {
  using Kind = BroadcastSubscription::Received::Kind;
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<Frame> batch;
  std::vector<asio::const_buffer> buffers;
  bool closed = false;
  while (!token.is_cancelled() && !closed) {
    // Every item that is there, up to about WRITE_BATCH_SIZE bytes, goes in one gathered write. A lagging
    // connection skips what it missed, without a message; only it loses those items.
    batch.clear();
    buffers.clear();
    std::size_t bytes = 0;
    while (bytes < WRITE_BATCH_SIZE) {
      auto received = subscription.try_receive();
      if (received.kind == Kind::Closed) closed = true;
      if (received.kind == Kind::Closed || received.kind == Kind::Empty) break;
      if (received.kind == Kind::Item) {
        bytes += received.item.size();
        batch.push_back(std::move(received.item));
      }
    }
    if (batch.empty()) {
      if (!closed) co_await subscription.async_wait(as_tuple(use_awaitable));
      continue;
    }
    for (const Frame& item : batch) buffers.emplace_back(item.data(), item.size());
    if (!co_await write_whole(*connection, buffers)) break;
    progress->writer_at(writer, subscription.next());
  }
  progress->leave_writer(writer);
  subscription.release();
  std::error_code ignored;
  connection->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// A peer that ended its stream has said all it will: the connection's writing ends too, so a peer that waits for
// that end before it closes is not kept waiting by a listener that goes on serving others.
asio::awaitable<void> tcp_conn_reader_task(Connection connection, ConnectionId id, Sender<LinkInbound> inbound,
                                           CancelToken token, std::shared_ptr<detail::ConnectionTable> connections) {
  co_await tcp_reader_task(connection, id, std::move(inbound), token, std::move(connections));
  std::error_code ignored;
  connection->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> tcp_accept_task(std::shared_ptr<Acceptor> acceptor, Sender<LinkInbound> inbound,
                                      BroadcastSender broadcast, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress,
                                      std::shared_ptr<detail::ConnectionTable> connections) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  while (!token.is_cancelled()) {
    asio::ip::tcp::socket peer(executor);
    auto [error] = co_await acceptor->async_accept(peer, as_tuple(use_awaitable));
    if (error) {
      if (token.is_cancelled()) break;
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(as_tuple(use_awaitable));
      continue;
    }
    std::error_code ignored;
    // A connection holds its place until its reader ends: the reader is what holds a frame in progress, and it
    // ends once its peer has gone. A full link lets the idlest connection that its holder does not need make
    // room, so that a crowd that connects and says nothing cannot keep everyone else out.
    if (connections->size() >= MAX_SERVER_CONNECTIONS && !connections->close_idlest()) {
      peer.close(ignored);
      continue;
    }
    peer.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto connection = std::make_shared<asio::ip::tcp::socket>(std::move(peer));
    // The writer subscribes before the reader starts, so a reply to the peer's first frame cannot be missed.
    BroadcastSubscription subscription = broadcast.subscribe();
    const std::uint64_t writer = progress->join_writer(subscription.next());
    spawn_link_task(executor, token,
                    tcp_conn_writer_task(connection, std::move(subscription), token, progress, writer));
    const ConnectionId id = connections->add(connection);
    spawn_link_task(executor, token, tcp_conn_reader_task(connection, id, inbound, token, connections));
  }
  std::error_code ignored;
  acceptor->close(ignored);
}

}  // namespace

asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_server_start(Runtime& runtime, TcpLinkConfig config) {
  auto endpoints = co_await resolve_link_address(config.address, runtime);
  if (!endpoints) co_return unexpected(InterfaceError::io(endpoints.error()));

  const asio::any_io_executor executor = runtime.executor();
  auto acceptor = std::make_shared<Acceptor>(executor);
  std::optional<IoError> last_error;
  for (const auto& endpoint : *endpoints) {
    auto listening = listen_on(endpoint);
    if (!listening) {
      last_error = listening.error();
      continue;
    }
    std::error_code error;
    acceptor->assign(endpoint.protocol(), *listening, error);
    if (error) {
      ::close(*listening);
      last_error = io_error_from(error);
      continue;
    }
    last_error.reset();
    break;
  }
  if (last_error) co_return unexpected(InterfaceError::io(*last_error));

  auto [outbound_tx, outbound_rx] = make_channel<Frame>(LINK_CHANNEL_CAPACITY);
  auto [inbound_tx, inbound_rx] = make_channel<LinkInbound>(LINK_CHANNEL_CAPACITY);
  CancelToken token;
  auto progress = std::make_shared<detail::WriteProgress>();
  BroadcastSender fanout_sender(kBroadcastCapacity);
  BroadcastSender accept_sender(fanout_sender);
  spawn_link_task(executor, token, tcp_fanout_task(std::move(outbound_rx), std::move(fanout_sender), token, progress));
  auto connections = std::make_shared<detail::ConnectionTable>(executor);
  spawn_link_task(
      executor, token,
      tcp_accept_task(acceptor, std::move(inbound_tx), std::move(accept_sender), token, progress, connections));
  co_return InterfaceHandle(std::move(outbound_tx), std::move(inbound_rx), std::move(token), config.interface_id,
                            std::move(progress), std::move(connections));
}

}  // namespace nimbor::iface
