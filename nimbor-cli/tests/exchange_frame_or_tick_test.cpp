/*
 * Drives select_frame_or_tick, which yields a tick, a frame or a closed event, or nothing once the
 * deadline passes with none of them ready. Frames carry a running number, so a lost or reordered
 * one shows up as a mismatch. One test uses a hand-moved clock; the others use real time and a
 * second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "exchange/frame_or_tick.hpp"
#include "exchange_test_support.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

// Most significant byte first: 258 becomes 0, 0, 1, 2. number_of reverses it.
Frame numbered(std::uint32_t n) {
  return Frame(Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

std::uint32_t number_of(const Frame& frame) {
  // Widened before shifting, since a byte of 128 or more shifted left by 24 does not fit a signed
  // int.
  return std::uint32_t{frame[0]} << 24 | std::uint32_t{frame[1]} << 16 | std::uint32_t{frame[2]} << 8 | frame[3];
}

TEST(SelectFrameOrTickTest, NoFrameLostToTicksWithAProducerOnAnotherThread) {
  asio::io_context context;
  LoopContext loop(context.get_executor(), monotonic_clock());
  auto [outbound, inbound] = iface::make_channel<Frame>(256);
  // A tick falls due every millisecond, so ticks keep winning looks while frames wait in the channel.
  PeriodicTimer tick(monotonic_clock().now(), 1ms);
  constexpr std::uint32_t kFrames = 100'000;
  // The thread owns the sender, so the channel closes when the producer is done. That closing is
  // what ends the select loop below. With 256 slots for 100000 frames, the producer often has to
  // wait for the loop.
  std::thread producer([sender = std::move(outbound)]() mutable {
    for (std::uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(sender.blocking_send(numbered(i)));
  });

  std::uint32_t expected = 0;
  std::uint64_t ticks = 0;
  bool closed = false;
  // The coroutine reaches its captures through this temporary closure, which lives until the end
  // of the full expression; run_to_end finishes the coroutine before then. It returns an int
  // because run_to_end needs a value to hand back.
  run_to_end(context, [&]() -> asio::awaitable<int> {
    while (!closed) {
      auto taken = co_await select_frame_or_tick(tick, inbound, loop);
      if (!taken) break;
      std::visit(
          [&](auto& event) {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, loop_event::Tick>) {
              ++ticks;
            } else if constexpr (std::is_same_v<E, loop_event::Frame>) {
              EXPECT_EQ(number_of(event.frame), expected++);
            } else {
              closed = true;
            }
          },
          *taken);
    }
    co_return 0;
  }());
  producer.join();
  // Tells a real close from the early break on an empty result.
  EXPECT_TRUE(closed);
  EXPECT_EQ(expected, kFrames);
  EXPECT_GT(ticks, 0u);
}

TEST(SelectFrameOrTickTest, ClosedOnlyAfterTheQueuedFramesAndDeadlineOnlyWhenNothingIsReady) {
  asio::io_context context;
  testing::ManualClock clock;
  LoopContext loop(context.get_executor(), clock);
  loop.deadline = clock.now();  // passed from the start
  PeriodicTimer tick(clock.now() + 1h, 1s);
  auto [outbound, inbound] = iface::make_channel<Frame>(4);
  ASSERT_TRUE(outbound.try_send(numbered(7)));

  auto first = run_to_end(context, select_frame_or_tick(tick, inbound, loop));
  ASSERT_TRUE(first && std::holds_alternative<loop_event::Frame>(*first));
  EXPECT_EQ(number_of(std::get<loop_event::Frame>(*first).frame), 7u);
  // The queue is empty, the tick is an hour away and the sender is still alive, so the passed
  // deadline decides.
  EXPECT_EQ(run_to_end(context, select_frame_or_tick(tick, inbound, loop)), std::nullopt);

  { auto gone = std::move(outbound); }
  // The deadline is still in the past, yet the close is reported: it counts as something ready.
  auto closed = run_to_end(context, select_frame_or_tick(tick, inbound, loop));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(std::holds_alternative<loop_event::Closed>(*closed));
}

TEST(SelectFrameOrTickTest, WaitingSelectWakesForAFrameAndForItsDeadline) {
  asio::io_context context;
  LoopContext loop(context.get_executor(), monotonic_clock());
  PeriodicTimer tick(monotonic_clock().now() + 1h, 1h);
  auto [outbound, inbound] = iface::make_channel<Frame>(4);
  // Captured by reference, so the channel stays open after the thread ends and the second select
  // cannot return Closed.
  std::thread late([&sender = outbound] {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sender.try_send(numbered(1)));
  });
  auto woken = run_to_end(context, select_frame_or_tick(tick, inbound, loop));
  late.join();
  ASSERT_TRUE(woken && std::holds_alternative<loop_event::Frame>(*woken));

  const Instant start = monotonic_clock().now();
  loop.deadline = start + 30ms;
  EXPECT_EQ(run_to_end(context, select_frame_or_tick(tick, inbound, loop)), std::nullopt);
  // Only a lower bound, as a busy machine may wake the loop later.
  EXPECT_GE(monotonic_clock().now() - start, 30ms);
}

}  // namespace
}  // namespace nimbor::cli
