#include "tcp/broadcast.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

namespace nimbor::iface {
namespace {

using asio::use_awaitable;
using asio::experimental::as_tuple;

template <class Body>
void spawn(asio::io_context& io, Body body) {
  asio::co_spawn(io, std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

// Items put without waking reach a parked subscription only at wake_subscribers, all at once and, on the same
// loop, within that call; a wake with nothing put since the last one leaves it parked.
TEST(Broadcast, UnwokenSendsReachAParkedSubscriptionAtTheWakeWithinTheCall) {
  asio::io_context io(1);
  BroadcastSender sender(8);
  BroadcastSubscription subscription = sender.subscribe();
  std::vector<std::uint8_t> taken;
  int wakeups = 0;
  spawn(io, [&]() -> asio::awaitable<void> {
    while (taken.size() < 3) {
      co_await subscription.async_wait(as_tuple(use_awaitable));
      ++wakeups;
      for (auto got = subscription.try_receive(); got.kind == BroadcastSubscription::Received::Kind::Item;
           got = subscription.try_receive()) {
        taken.push_back(got.item[0]);
      }
    }
  });
  spawn(io, [&]() -> asio::awaitable<void> {
    co_await asio::post(io, use_awaitable);
    sender.send_unwoken(Frame(Bytes{1}));
    sender.send_unwoken(Frame(Bytes{2}));
    for (int turn = 0; turn < 3; ++turn) co_await asio::post(io, use_awaitable);
    EXPECT_EQ(wakeups, 0);
    sender.wake_subscribers();
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(taken, (std::vector<std::uint8_t>{1, 2}));
    sender.wake_subscribers();
    EXPECT_EQ(wakeups, 1);
    sender.send_unwoken(Frame(Bytes{3}));
    sender.wake_subscribers();
  });
  io.run();
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(wakeups, 2);
}

}  // namespace
}  // namespace nimbor::iface
