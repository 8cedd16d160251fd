/*
 * Joins any number of loopback TCP connections to one pair of frame channels. listen_on_loopback
 * opens the port, then starts two tasks: one accepts connections and starts a reader for each, the
 * other sends outbound frames to the connections in turn. The tasks share the connection list,
 * which the accepter appends to and only the writer erases from.
 */
#include "listener.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <list>
#include <memory>

#include "nimbor/iface/tcp/framing.hpp"
#include "peer_node.hpp"

namespace nimbor::test_peer {
namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;
using Connections = std::list<std::shared_ptr<tcp::socket>>;

asio::awaitable<void> read_frames(std::shared_ptr<tcp::socket> socket, iface::Sender<Frame> inbound) {
  // Each connection has its own deframer, kept across reads, so a frame split over two reads is
  // joined and bytes of different peers never mix.
  iface::HdlcDeframer deframer;
  std::vector<Bytes> frames;
  std::array<std::uint8_t, 8192> buffer;
  for (;;) {
    auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    if (error) co_return;
    frames.clear();
    deframer.feed(ByteView(buffer.data(), n), frames);
    for (auto& frame : frames) {
      if (!co_await inbound.send(Frame(std::move(frame)))) co_return;
    }
  }
}

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, std::shared_ptr<Connections> connections,
                                         iface::Sender<Frame> inbound) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_tuple(asio::use_awaitable));
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    // The list and the reader both hold the socket. When the reader ends, the socket stays listed
    // until a write to it fails.
    connections->push_back(shared);
    asio::co_spawn(acceptor.get_executor(), read_frames(shared, inbound),
                   [](std::exception_ptr e) { report_failure("reading", e); });
  }
}

asio::awaitable<void> write_frames(iface::Receiver<Frame> outbound, std::shared_ptr<Connections> connections) {
  while (auto frame = co_await outbound.receive()) {
    const Bytes encoded = iface::hdlc_encode(*frame);
    // The list can grow while a write is awaited. std::list keeps `it` valid through that, which a
    // vector would not, and end() is read afresh on each pass. Writes go one after another, so a
    // slow connection holds up those behind it; with no connections the frame is dropped.
    for (auto it = connections->begin(); it != connections->end();) {
      auto [error, written] = co_await asio::async_write(**it, asio::buffer(encoded), as_tuple(asio::use_awaitable));
      it = error ? connections->erase(it) : std::next(it);
    }
  }
}

}  // namespace

asio::awaitable<Result<PeerLink, std::string>> listen_on_loopback(std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the one before succeeded, so `error` keeps the first failure. The reuse
  // option has to be set before bind to have an effect on it.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(128, error);
  if (error) co_return unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());

  auto [outbound_tx, outbound_rx] = iface::make_channel<Frame>(256);
  auto [inbound_tx, inbound_rx] = iface::make_channel<Frame>(256);
  auto connections = std::make_shared<Connections>();
  asio::co_spawn(executor, accept_connections(std::move(acceptor), connections, std::move(inbound_tx)),
                 [](std::exception_ptr e) { report_failure("accepting", e); });
  asio::co_spawn(executor, write_frames(std::move(outbound_rx), connections),
                 [](std::exception_ptr e) { report_failure("writing", e); });
  // The caller gets the opposite ends of the channels the tasks hold: what it sends on outbound
  // reaches write_frames, and what the readers deframe arrives on inbound.
  co_return PeerLink{std::move(outbound_tx), std::move(inbound_rx)};
}

}  // namespace nimbor::test_peer
