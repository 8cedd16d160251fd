/*
 * Starts a client link: the configured address is resolved, its endpoints are tried in order, and
 * the connected socket is shared by a reader task and a writer task. Two channels join these tasks
 * to the returned handle, one for frames going out and one for items coming in. A failed resolve
 * or connect returns its error before a channel or task exists.
 */
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "nimbor/iface/tcp/link.hpp"
#include "tcp/connect.hpp"
#include "tcp/connection_table.hpp"
#include "tcp/connection_tasks.hpp"
#include "tcp/link_task.hpp"
#include "tcp/resolve.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {

using asio::use_awaitable;
using asio::experimental::as_tuple;

asio::awaitable<Result<asio::ip::tcp::socket, IoError>> connect_in_turn(const Endpoints& endpoints,
                                                                        const asio::any_io_executor& executor) {
  std::optional<IoError> last_error;
  for (const auto& endpoint : endpoints) {
    // Each attempt has a socket of its own, so a failed one is closed by its destructor before the
    // next address is tried.
    asio::ip::tcp::socket attempt(executor);
    auto [error] = co_await attempt.async_connect(endpoint, as_tuple(use_awaitable));
    if (!error) co_return std::move(attempt);
    last_error = io_error_from(error);
  }
  // An empty list would leave nothing to dereference here; resolve_link_address turns an empty
  // result into an error first.
  co_return unexpected(*last_error);
}

asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_client_start(Runtime& runtime, TcpLinkConfig config) {
  auto endpoints = co_await resolve_link_address(config.address, runtime);
  if (!endpoints) co_return unexpected(InterfaceError::io(endpoints.error()));

  const asio::any_io_executor executor = runtime.executor();
  auto connected = co_await connect_in_turn(*endpoints, executor);
  if (!connected) co_return unexpected(InterfaceError::io(connected.error()));
  auto connection = std::make_shared<asio::ip::tcp::socket>(std::move(*connected));
  std::error_code ignored;
  connection->set_option(asio::ip::tcp::no_delay(true), ignored);

  auto [outbound_tx, outbound_rx] = make_channel<Frame>(LINK_CHANNEL_CAPACITY);
  auto [inbound_tx, inbound_rx] = make_channel<LinkInbound>(LINK_CHANNEL_CAPACITY);
  CancelToken token;
  auto progress = std::make_shared<detail::WriteProgress>();
  auto connections = std::make_shared<detail::ConnectionTable>(executor);
  // The table keeps a weak pointer, so after this function returns the two tasks are what holds
  // the socket open.
  const ConnectionId id = connections->add(connection);
  spawn_link_task(executor, token, tcp_writer_task(connection, std::move(outbound_rx), token, progress));
  spawn_link_task(executor, token, tcp_reader_task(connection, id, std::move(inbound_tx), token, connections));
  co_return InterfaceHandle(std::move(outbound_tx), std::move(inbound_rx), std::move(token), config.interface_id,
                            std::move(progress), std::move(connections), true);
}

}  // namespace nimbor::iface
