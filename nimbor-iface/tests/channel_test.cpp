#include "nimbor/iface/channel.hpp"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::use_awaitable;
using asio::experimental::as_tuple;

// Takes the coroutine's lambda itself, not its awaitable, so the lambda's captures live as long as the body.
template <class Executor, class Body>
void spawn(Executor executor, Body body) {
  asio::co_spawn(executor, std::move(body), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
}

TEST(Channel, ClosingKeepsQueuedItemsUntilTaken) {
  auto [tx, rx] = make_channel<int>(4);
  EXPECT_EQ(rx.try_receive().error(), RecvError::Empty);
  ASSERT_TRUE(tx.try_send(1));
  {
    Sender<int> second = tx;
    ASSERT_TRUE(second.try_send(2));
  }
  ASSERT_TRUE(tx.try_send(3));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), 3);
  EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
}

TEST(Channel, FullAndClosedSendsHandTheItemBack) {
  using Reason = TrySendError<std::string>::Reason;
  auto [tx, rx] = make_channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  auto full = tx.try_send("c");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().reason, Reason::Full);
  EXPECT_EQ(full.error().item, "c");

  { auto gone = std::move(rx); }
  auto closed = tx.try_send("d");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().reason, Reason::Closed);
  EXPECT_EQ(closed.error().item, "d");
  EXPECT_EQ(tx.blocking_send("e").error(), "e");
  asio::io_context io;
  std::string handed_back;
  spawn(io.get_executor(), [&]() -> asio::awaitable<void> {
    auto sent = co_await tx.send("f");
    handed_back = sent.error();
  });
  io.run();
  EXPECT_EQ(handed_back, "f");
}

TEST(Channel, SenderWaitsForRoomAndResumesWhenAnItemIsTaken) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(2);
  int sent = 0;
  spawn(io.get_executor(), [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(co_await tx.send(i));
      ++sent;
    }
  });
  io.poll();
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(rx.try_receive(), 0);
  io.poll();
  EXPECT_EQ(sent, 3);
  io.run();
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive().error(), RecvError::Closed);
}

TEST(Channel, BlockingSendWaitsForRoomAndFailsWhenTheReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  std::atomic<int> done{0};
  std::thread pump([&, tx = tx]() mutable {
    EXPECT_TRUE(tx.blocking_send(1));
    done = 1;
    EXPECT_EQ(tx.blocking_send(2).error(), 2);
    done = 2;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rx.try_receive(), 0);
  while (done < 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done, 1);
  { auto gone = std::move(rx); }
  pump.join();
  EXPECT_EQ(done, 2);
}

// A receiver that goes ends the waits it parked, on their own executor, before that executor may go too; the
// sender, on a thread that outlives both, then finds nothing to wake.
TEST(Channel, AReceiverThatGoesEndsItsParkedWaits) {
  auto [tx, rx] = make_channel<int>(1);
  std::optional<std::error_code> woken;
  {
    asio::io_context io;
    rx.async_wait_ready(asio::bind_executor(io, [&](std::error_code error) { woken = error; }));
    io.poll();
    EXPECT_FALSE(woken);
    { auto gone = std::move(rx); }
    io.poll();
    EXPECT_EQ(woken, std::error_code(asio::error::operation_aborted));
  }
  std::thread([tx = std::move(tx)]() mutable { EXPECT_FALSE(tx.blocking_send(1)); }).join();
}

// The receiver lives on one thread's context, the senders on a pool and a plain thread: every item arrives
// once, each sender's in its order, and every wakeup of the receiver runs on its own thread.
TEST(Channel, ReceiverOnOneContextSendersOnAPoolAndAThread) {
  static constexpr int kProducers = 4;
  static constexpr int kItems = 5000;
  asio::io_context io;
  asio::thread_pool pool(4);
  auto [tx, rx] = make_channel<std::pair<int, int>>(8);
  for (int p = 0; p < kProducers; ++p) {
    spawn(asio::make_strand(pool), [p, tx = tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) EXPECT_TRUE(co_await tx.send({p, i}));
    });
  }
  std::thread pump([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kItems; ++i) EXPECT_TRUE(tx.blocking_send({kProducers, i}));
  });
  std::vector<int> next(kProducers + 1, 0);
  const auto me = std::this_thread::get_id();
  spawn(io.get_executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    while (auto item = co_await rx.receive()) {
      EXPECT_EQ(std::this_thread::get_id(), me);
      EXPECT_EQ(item->second, next[item->first]++);
    }
  });
  io.run();
  pump.join();
  pool.join();
  for (int count : next) EXPECT_EQ(count, kItems);
}

// Sends that leave the receiver parked: it is woken once, by wake_receiver, and a receiver waiting on the
// sender's own loop runs within that call and finds every item queued before it.
TEST(Channel, UnwokenSendsWakeTheReceiverOnceAndOnTheSameLoopWithinTheCall) {
  asio::io_context io(1);
  auto [tx, rx] = make_channel<int>(8);
  std::vector<int> taken;
  int wakeups = 0;
  spawn(io.get_executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    for (;;) {
      const auto [error] = co_await rx.async_wait_ready(as_tuple(use_awaitable));
      if (error) co_return;
      ++wakeups;
      for (auto item = rx.try_receive(); item; item = rx.try_receive()) taken.push_back(*item);
      if (taken.size() == 4) co_return;
    }
  });
  spawn(io.get_executor(), [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
    // The receiver parks first.
    co_await asio::post(io.get_executor(), use_awaitable);
    for (int item : {1, 2, 3}) EXPECT_TRUE(tx.try_send_unwoken(item));
    for (int turn = 0; turn < 3; ++turn) co_await asio::post(io.get_executor(), use_awaitable);
    EXPECT_EQ(wakeups, 0);
    tx.wake_receiver();
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
    // With nothing queued there is nothing to wake.
    tx.wake_receiver();
    EXPECT_EQ(wakeups, 1);
    EXPECT_TRUE(tx.try_send_unwoken(4));
    tx.wake_receiver();
    EXPECT_EQ(wakeups, 2);
  });
  io.run();
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
}

// A receiver on another thread's loop is woken through that loop, never on the waker's thread.
TEST(Channel, UnwokenSendsWakeAReceiverOnAnotherThreadOnItsOwnThread) {
  asio::io_context io(1);
  auto [tx, rx] = make_channel<int>(8);
  std::atomic<bool> parked = false;
  std::vector<int> taken;
  std::thread::id ran_on;
  spawn(io.get_executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    parked = true;
    co_await rx.async_wait_ready(as_tuple(use_awaitable));
    ran_on = std::this_thread::get_id();
    for (auto item = rx.try_receive(); item; item = rx.try_receive()) taken.push_back(*item);
  });
  std::thread loop([&io] { io.run(); });
  while (!parked) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  for (int item : {7, 8}) EXPECT_TRUE(tx.try_send_unwoken(item));
  tx.wake_receiver();
  loop.join();
  EXPECT_EQ(taken, (std::vector<int>{7, 8}));
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// A select of "ready" against a timer that often wins: nothing is lost or reordered, and the channel keeps
// buffering after the timer has won.
TEST(Channel, WaitReadyCanLoseRacesWithoutLosingItems) {
  constexpr int kItems = 20000;
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(16);
  std::thread pump([tx = std::move(tx)]() mutable {
    std::mt19937 rng(3);
    for (int i = 0; i < kItems; ++i) {
      if (rng() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
      EXPECT_TRUE(tx.blocking_send(i));
    }
  });
  int received = 0;
  int timer_wins = 0;
  spawn(io.get_executor(), [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    std::mt19937 rng(5);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(std::chrono::microseconds(rng() % 30));
      auto won = co_await (rx.async_wait_ready(as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
      if (won.index() == 1) ++timer_wins;
      auto item = rx.try_receive();
      if (item) {
        EXPECT_EQ(*item, received++);
      } else if (item.error() == RecvError::Closed) {
        break;
      }
    }
  });
  io.run();
  pump.join();
  EXPECT_EQ(received, kItems);
  EXPECT_GT(timer_wins, 0);
}

}  // namespace
}  // namespace nimbor::iface
