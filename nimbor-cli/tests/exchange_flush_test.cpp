/*
 * Checks how flush_actions writes queued actions into a channel with room for one frame, so that a
 * second send has to wait unless something is reading. The frames carry a single byte, which lets
 * the tests compare order and loss by number. The result is true when the flush got through its
 * list and false when the deadline cut it short.
 */
#include <gtest/gtest.h>

#include <thread>

#include "exchange/flush_actions.hpp"
#include "exchange_test_support.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using testing::run_to_end;

gateway::Action send_of(std::uint8_t byte) {
  return gateway::action::Send{1, Frame(Bytes{byte})};
}

std::vector<std::uint8_t> drain(iface::Receiver<Frame>& inbound) {
  std::vector<std::uint8_t> got;
  while (auto frame = inbound.try_receive()) got.push_back((*frame)[0]);
  return got;
}

TEST(FlushActionsTest, WritesSendsInOrderWaitingForRoomAndDropsNotifications) {
  asio::io_context context;
  LoopContext loop(context.get_executor(), monotonic_clock());
  auto [outbound, inbound] = iface::make_channel<Frame>(1);
  std::vector<gateway::Action> actions{send_of(1), gateway::action::ProofReceived{}, send_of(2), send_of(3)};
  std::vector<std::uint8_t> got;
  // Empties the channel from another thread while the flush runs; without a reader, the second
  // send would find no room.
  std::thread reader([&, &rx = inbound] {
    while (got.size() < 3) {
      if (auto frame = rx.try_receive()) {
        got.push_back((*frame)[0]);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  EXPECT_TRUE(run_to_end(context, flush_actions(std::move(actions), outbound, loop)));
  // Joining first makes it safe to read got, which the reader thread fills.
  reader.join();
  EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(FlushActionsTest, ClosedChannelDropsFramesAndTheFlushGoesOn) {
  asio::io_context context;
  LoopContext loop(context.get_executor(), monotonic_clock());
  auto [outbound, inbound] = iface::make_channel<Frame>(1);
  { auto gone = std::move(inbound); }
  EXPECT_TRUE(run_to_end(context, flush_actions({send_of(1), send_of(2)}, outbound, loop)));
}

// The clock stands still at the deadline: frame 1 takes the free slot, frame 2 would have to wait
// and ends the flush, and frame 3 is not tried.
TEST(FlushActionsTest, DeadlinePassingWhileWaitingForRoomAbandonsTheRest) {
  asio::io_context context;
  testing::ManualClock clock;
  LoopContext loop(context.get_executor(), clock);
  auto [outbound, inbound] = iface::make_channel<Frame>(1);
  // A passed deadline does not stop frames that find room.
  loop.deadline = clock.now();
  EXPECT_FALSE(run_to_end(context, flush_actions({send_of(1), send_of(2), send_of(3)}, outbound, loop)));
  EXPECT_EQ(drain(inbound), (std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace nimbor::cli
