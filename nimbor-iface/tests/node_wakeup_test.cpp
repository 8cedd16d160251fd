#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>

#include "nimbor/iface/node/wakeup.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> notify_later(asio::any_io_executor executor, std::weak_ptr<void> notifier, Duration delay) {
  asio::steady_timer timer(executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  LoopWakeup::notify(notifier);
}

// Fires `notify` on the loop after `delay`, as a link's readiness wait would.
void notify_after(Runtime& rt, LoopWakeup& wakeup, Duration delay) {
  asio::co_spawn(rt.executor(), notify_later(rt.executor(), wakeup.notifier(), delay), asio::detached);
}

asio::awaitable<void> wait_after_other_work(asio::any_io_executor executor, LoopWakeup& wakeup, bool& other_ran) {
  asio::post(executor, [&other_ran] { other_ran = true; });
  co_await wakeup.wait(monotonic_clock().now() - 1s, monotonic_clock());
}

// Ends a wait early with a notify, then holds the loop past the armed instant. A timer due just before it is
// awaited, so the loop resumes this wait from that timer's completion while the wakeup's own is queued behind
// it; then it waits for a later instant.
asio::awaitable<void> wait_past_a_queued_completion(Runtime& rt, LoopWakeup& wakeup, Instant& later) {
  const Clock& clock = monotonic_clock();
  const Instant armed = clock.now() + 40ms;
  notify_after(rt, wakeup, 5ms);
  co_await wakeup.wait(armed, clock);
  asio::steady_timer just_before(rt.executor(), armed - 1ms);
  std::this_thread::sleep_for(60ms);
  co_await just_before.async_wait(asio::use_awaitable);
  later = clock.now() + 200ms;
  co_await wakeup.wait(later, clock);
}

Duration waited(Runtime& rt, LoopWakeup& wakeup, Instant until) {
  const Instant start = monotonic_clock().now();
  rt.block_on(wakeup.wait(until, monotonic_clock()));
  return monotonic_clock().now() - start;
}

TEST(LoopWakeup, ANotifyWhileBusyEndsTheNextWaitAtOnceAndOnlyThatOne) {
  Runtime rt;
  LoopWakeup wakeup(rt.executor());
  LoopWakeup::notify(wakeup.notifier());
  EXPECT_LT(waited(rt, wakeup, monotonic_clock().now() + 1h), 1s);
  // Consumed: the wait after it runs to its instant.
  EXPECT_GE(waited(rt, wakeup, monotonic_clock().now() + 30ms), 30ms);
}

TEST(LoopWakeup, ANotifyResumesAWaitingLoopAndTheInstantStillHoldsForTheNextWait) {
  Runtime rt;
  LoopWakeup wakeup(rt.executor());
  const Instant until = monotonic_clock().now() + 1s;
  notify_after(rt, wakeup, 20ms);
  EXPECT_LT(waited(rt, wakeup, until), 800ms);
  // The same instant again: the timer armed for it serves this wait too, and ends it on time.
  const Instant second_start = monotonic_clock().now();
  rt.block_on(wakeup.wait(until, monotonic_clock()));
  EXPECT_GE(monotonic_clock().now(), until);
  EXPECT_LT(monotonic_clock().now() - second_start, 10s);
}

TEST(LoopWakeup, ANearerInstantReplacesTheArmedOne) {
  Runtime rt;
  LoopWakeup wakeup(rt.executor());
  // Armed for a far instant, then ended by a notify: the far timer must not serve a nearer wait.
  notify_after(rt, wakeup, 5ms);
  EXPECT_LT(waited(rt, wakeup, monotonic_clock().now() + 1h), 10s);
  EXPECT_LT(waited(rt, wakeup, monotonic_clock().now() + 20ms), 10s);
}

TEST(LoopWakeup, AReplacedTimerWhoseCompletionIsAlreadyQueuedEndsNoLaterWait) {
  Runtime rt;
  LoopWakeup wakeup(rt.executor());
  Instant later;
  rt.block_on(wait_past_a_queued_completion(rt, wakeup, later));
  EXPECT_GE(monotonic_clock().now(), later);
}

TEST(LoopWakeup, AnInstantAlreadyPassedReturnsAfterOneTurnOfTheLoop) {
  Runtime rt;
  LoopWakeup wakeup(rt.executor());
  bool other_ran = false;
  rt.block_on(wait_after_other_work(rt.executor(), wakeup, other_ran));
  EXPECT_TRUE(other_ran);
}

TEST(LoopWakeup, ANotifyAfterTheWakeupIsGoneDoesNothing) {
  Runtime rt;
  std::weak_ptr<void> notifier;
  {
    LoopWakeup wakeup(rt.executor());
    notifier = wakeup.notifier();
  }
  LoopWakeup::notify(notifier);
  SUCCEED();
}

}  // namespace
}  // namespace nimbor::iface
