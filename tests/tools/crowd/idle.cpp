#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>

#include "crowd.hpp"
#include "member.hpp"
#include "say.hpp"

namespace nimbor::hostile_peer {
namespace {

using namespace std::chrono_literals;
using asio::use_awaitable;
using asio::experimental::as_tuple;

// Reads (and ignores) what the listener sends until it closes the connection.
asio::awaitable<void> hold(asio::ip::tcp::socket connection, std::size_t& open) {
  std::array<std::uint8_t, 4096> buffer{};
  for (;;) {
    auto [error, count] = co_await connection.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
    if (error) break;
  }
  --open;
}

}  // namespace

asio::awaitable<int> hold_idle(std::string address, std::size_t connections) {
  const auto colon = address.rfind(':');
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address.substr(0, colon)),
                                         static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1))));
  const auto executor = co_await asio::this_coro::executor;
  std::size_t open = 0;
  for (std::size_t i = 0; i < connections; ++i) {
    asio::ip::tcp::socket connection(executor);
    auto [error] = co_await connection.async_connect(endpoint, as_tuple(use_awaitable));
    if (error) {
      std::fprintf(stderr, "hostile-peer: connection %zu: %s\n", i + 1, error.message().c_str());
      co_return 1;
    }
    ++open;
    asio::co_spawn(executor, hold(std::move(connection), open), [](std::exception_ptr) {});
  }
  test::say("connected " + std::to_string(connections));
  asio::steady_timer pause(executor);
  std::size_t said = connections;
  for (;;) {
    pause.expires_after(200ms);
    co_await pause.async_wait(use_awaitable);
    if (open == said) continue;
    said = open;
    test::say("open " + std::to_string(open));
  }
}

}  // namespace nimbor::hostile_peer
