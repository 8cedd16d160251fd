/*
 * Checks that copies of a CancelToken share one cancelled state, and that coroutine waits, plain
 * handlers and callbacks each learn of it. The cases cover cancelling from another thread,
 * cancelling before the wait or registration, and waits or subscriptions that are gone by then.
 * Each io_context is run until it has no work, so a wait left parked or a stray wakeup shows in
 * the result.
 */
#include "nimbor/iface/cancel.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <thread>

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::use_awaitable;
using asio::experimental::as_tuple;

TEST(CancelToken, WaitEndsWhenAnotherThreadCancelsAnyCopy) {
  asio::io_context io;
  CancelToken token;
  bool woke = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto [error] = co_await token.async_wait(as_tuple(use_awaitable));
        woke = !error;
      },
      asio::detached);
  std::thread canceller([copy = token]() mutable {
    std::this_thread::sleep_for(20ms);
    copy.cancel();
    // Cancelling twice must be harmless: the second call finds the token already cancelled.
    copy.cancel();
  });
  io.run();  // returns only once the parked wait has completed
  canceller.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(token.is_cancelled());
}

TEST(CancelToken, DroppingACopyCancelsNothingAndAWaitAfterCancelEndsAtOnce) {
  CancelToken token;
  { CancelToken copy = token; }
  EXPECT_FALSE(token.is_cancelled());
  token.cancel();
  asio::io_context io;
  bool woke = false;
  token.async_wait(asio::bind_executor(io, [&](std::error_code error) { woke = !error; }));
  EXPECT_FALSE(woke) << "completion runs on the waiter's executor, never inline";
  io.run();
  EXPECT_TRUE(woke);
}

TEST(CancelToken, WaitThatLosesARaceLeavesNothingBehind) {
  asio::io_context io;
  CancelToken token;
  // 9 is neither branch's index, so a race that never finished would fail the check below; the
  // timer, as second operand, is 1.
  std::size_t winner = 9;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, 1ms);
        auto won = co_await (token.async_wait(as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
        winner = won.index();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(winner, 1u);
  token.cancel();  // no parked wait left to wake
  // The first run ended by running out of work, which leaves the context stopped; without a
  // restart the next run would return 0 whatever cancel had queued.
  io.restart();
  EXPECT_EQ(io.run(), 0u);
}

TEST(CancelToken, CallbacksRunOnceUnlessTheirSubscriptionWentFirst) {
  CancelToken token;
  int kept = 0;
  int dropped = 0;
  // The result has to be held: once it is destroyed, as gone is below, the callback no longer
  // runs.
  auto subscription = token.on_cancel([&] { ++kept; });
  {
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  // On a token already cancelled the callback runs before on_cancel returns.
  auto after = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace nimbor::iface
