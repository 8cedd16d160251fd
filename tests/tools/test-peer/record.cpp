#include "record.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "hex.hpp"
#include "nimbor/iface/tcp/framing.hpp"
#include "say.hpp"

namespace nimbor::test_peer {
namespace {

using asio::use_awaitable;
using asio::experimental::as_tuple;

asio::awaitable<void> record(asio::ip::tcp::socket connection) {
  iface::HdlcDeframer deframer;
  std::array<std::uint8_t, 8192> buffer;
  std::vector<Bytes> frames;
  for (;;) {
    auto [error, read] = co_await connection.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
    if (error) co_return;
    deframer.feed(ByteView(buffer.data(), read), frames);
    for (const Bytes& frame : frames) test::say("frame " + test::hex(frame));
    frames.clear();
  }
}

}  // namespace

asio::awaitable<int> record_every_connection(std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), port});
  test::say("ready");
  for (;;) {
    auto connection = co_await acceptor.async_accept(use_awaitable);
    asio::co_spawn(executor, record(std::move(connection)), [](std::exception_ptr) {});
  }
}

}  // namespace nimbor::test_peer
