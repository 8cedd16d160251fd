#pragma once
// Loopback helpers for the link tests: a plain blocking peer on a port the test picked, and bounded waits on
// a link's inbound channel. The link's tasks run only while the runtime's loop runs, so whatever the peer does
// that waits for the link runs beside the loop.
#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <variant>

#include "nimbor/iface/runtime.hpp"
#include "nimbor/iface/tcp/framing.hpp"
#include "nimbor/iface/tcp/link.hpp"

namespace nimbor::iface::testing_support {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

inline std::string loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A port nothing listens on: bound once by the test, then released.
inline std::uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// The peer side, with blocking calls on an io_context nobody runs.
struct Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  tcp::socket accept() { return acceptor.accept(); }
};

struct Outcome {
  std::optional<Frame> frame;  // empty: closed
  bool timed_out = false;
};

struct ItemOutcome {
  std::optional<LinkInbound> item;  // empty: closed
  bool timed_out = false;
};

// The next inbound item, "closed", or a time-out; a lost race loses nothing. With `frames_only`, the
// connections' starts and ends are passed over.
inline ItemOutcome next_item(Runtime& runtime, InterfaceHandle& link, std::chrono::milliseconds bound = 5s,
                             bool frames_only = false) {
  using namespace asio::experimental::awaitable_operators;
  using asio::use_awaitable;
  using asio::experimental::as_tuple;
  return runtime.block_on(
      [](InterfaceHandle& handle, std::chrono::milliseconds limit, bool frames) -> asio::awaitable<ItemOutcome> {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        for (bool expired = false;;) {
          auto item = handle.inbound.try_receive();
          if (item && frames && item->kind != LinkInbound::Kind::Frame) continue;
          if (item) co_return ItemOutcome{std::move(*item)};
          if (item.error() == RecvError::Closed) co_return ItemOutcome{};
          if (expired) co_return ItemOutcome{std::nullopt, true};
          auto woke = co_await (handle.inbound.async_wait_ready(as_tuple(use_awaitable)) ||
                                timer.async_wait(as_tuple(use_awaitable)));
          expired = woke.index() == 1;
        }
      }(link, bound, frames_only));
}

// "opened 2", "frame 2 68 69", "ended 2": an item as the tests compare it.
inline std::string describe(const LinkInbound& item) {
  static constexpr const char* kinds[] = {"frame", "opened", "ended"};
  std::string text = kinds[static_cast<int>(item.kind)];
  text += ' ';
  text += std::to_string(item.connection);
  static constexpr char digits[] = "0123456789abcdef";
  for (const std::uint8_t byte : item.frame.view()) {
    text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The next inbound frame, "closed", or a time-out.
inline Outcome next_inbound(Runtime& runtime, InterfaceHandle& link, std::chrono::milliseconds bound = 5s) {
  ItemOutcome next = next_item(runtime, link, bound, true);
  if (!next.item) return Outcome{std::nullopt, next.timed_out};
  return Outcome{std::move(next.item->frame)};
}

// Runs the loop until `done()` holds or `bound` has passed; true when it holds.
template <class Done>
bool run_until(Runtime& runtime, Done done, std::chrono::milliseconds bound = 10s) {
  return runtime.block_on([](Done check, std::chrono::milliseconds limit) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
      if (std::chrono::steady_clock::now() >= until) co_return false;
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
  }(std::move(done), bound));
}

// Runs a blocking peer operation on a thread of its own while the loop runs, and gives its result.
template <class Op>
auto beside(Runtime& runtime, Op op) {
  auto result = std::async(std::launch::async, std::move(op));
  run_until(
      runtime, [&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
  return result.get();
}

inline void send_frame(Runtime& runtime, InterfaceHandle& link, Bytes bytes) {
  runtime.block_on([](InterfaceHandle& handle, Bytes payload) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await handle.outbound.send(Frame(std::move(payload))));
  }(link, std::move(bytes)));
}

// Reads from a blocking socket until `count` bytes have come, or end of stream.
inline Bytes read_exactly(Runtime& runtime, tcp::socket& socket, std::size_t count) {
  return beside(runtime, [&] {
    Bytes bytes(count);
    std::error_code error;
    const std::size_t got = asio::read(socket, asio::buffer(bytes), error);
    bytes.resize(got);
    return bytes;
  });
}

// True when the peer's next read reports end of stream.
inline bool sees_end_of_stream(Runtime& runtime, tcp::socket& socket) {
  return beside(runtime, [&] {
    std::uint8_t byte;
    std::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    return error == asio::error::eof;
  });
}

}  // namespace nimbor::iface::testing_support
