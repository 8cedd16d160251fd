#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "link_support.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/link.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "tcp/resolve.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

class ManualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void advance(Duration by) { now_ += by; }

 private:
  Instant now_ = Instant(std::chrono::hours(1));
};

gateway::Identity some_identity() {
  crypto::OsRandom random;
  return gateway::identity_generate(random);
}

gateway::Action send_of(std::uint8_t byte) {
  return gateway::action::Send{kNodeInterfaceId, Frame(Bytes{byte})};
}

// A link made of bare channels: the test plays the connection's side.
struct FakeLink {
  FakeLink() {
    auto [out_tx, out_rx] = make_channel<Frame>(LINK_CHANNEL_CAPACITY);
    auto [in_tx, in_rx] = make_channel<LinkInbound>(LINK_CHANNEL_CAPACITY);
    written = std::move(out_rx);
    arriving = std::move(in_tx);
    handle.emplace(std::move(out_tx), std::move(in_rx), CancelToken(), kNodeInterfaceId,
                   std::make_shared<detail::WriteProgress>());
  }
  InterfaceHandle take() { return std::move(*handle); }
  // A frame as connection `connection` delivers it.
  bool arrive(Frame frame, ConnectionId connection = 1) {
    return static_cast<bool>(arriving.try_send(LinkInbound::received(connection, std::move(frame))));
  }
  std::vector<std::uint8_t> written_bytes() {
    std::vector<std::uint8_t> got;
    while (auto frame = written.try_receive()) got.push_back((*frame)[0]);
    return got;
  }

  std::optional<InterfaceHandle> handle;
  Receiver<Frame> written;
  Sender<LinkInbound> arriving;
};

class NodeDriverTest : public ::testing::Test {
 protected:
  NodeDriver make(Duration tick, const Clock& clock = monotonic_clock()) {
    return NodeDriver(fake.take(), some_identity(), runtime.executor(), tick, clock);
  }
  NodeEnd run(NodeDriver& node, std::optional<std::uint64_t> timeout) { return runtime.block_on(node.run(timeout)); }

  Runtime runtime;
  FakeLink fake;
};

// Frames that never stop coming, each taking its time: the deadline is looked at after every step, so the run
// ends at it although a frame is always ready.
TEST_F(NodeDriverTest, AFloodOfFramesCannotHoldTheRunPastItsDeadline) {
  ManualClock clock;
  NodeDriver node = make(1h, clock);
  int handled = 0;
  node.on_frame([&](NodeStep&) {
    ++handled;
    clock.advance(100ms);
    ASSERT_TRUE(fake.arrive(Frame(Bytes{0x01})));
  });
  ASSERT_TRUE(fake.arrive(Frame(Bytes{0x01})));
  EXPECT_EQ(run(node, 2), NodeEnd::TimedOut);
  EXPECT_GE(handled, 20);
  EXPECT_LE(handled, 21);
}

asio::awaitable<void> count_writer_wakeups(Receiver<Frame>& written, int& wakeups, std::vector<std::uint8_t>& taken) {
  for (;;) {
    const auto [error] = co_await written.async_wait_ready(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;
    ++wakeups;
    for (auto frame = written.try_receive(); frame; frame = written.try_receive()) taken.push_back((*frame)[0]);
  }
}

// Frames ready together are each a step; the writer is woken once, when the loop stops taking steps, and takes
// the frames of all of them in that one wake.
TEST_F(NodeDriverTest, TheWriterTakesTheFramesOfStepsTakenBackToBackInOneWake) {
  NodeDriver node = make(1h);
  int wakeups = 0;
  std::vector<std::uint8_t> taken;
  asio::co_spawn(runtime.executor(), count_writer_wakeups(fake.written, wakeups, taken), asio::detached);
  int frames = 0;
  node.on_frame([&](NodeStep& step) {
    if (++frames == 4) return step.finish();
    step.actions().push_back(send_of(static_cast<std::uint8_t>(frames)));
  });
  for (std::uint8_t byte = 1; byte <= 4; ++byte) ASSERT_TRUE(fake.arrive(Frame(Bytes{byte})));
  EXPECT_EQ(run(node, 5), NodeEnd::Finished);
  EXPECT_EQ(wakeups, 1);
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{1, 2, 3}));
}

struct EndCase {
  std::string name;
  bool pass_deadline;  // the second frame's step takes past the deadline
  bool finish_in_step;
  bool drop_sender;
  NodeEnd end;
};

class NodeDriverEnds : public NodeDriverTest, public ::testing::WithParamInterface<EndCase> {};

// Two frames come; the handler of the second may end the run while its step also passes the deadline.
TEST_P(NodeDriverEnds, EachEndingAfterTheStepsThatWereReady) {
  const EndCase& c = GetParam();
  ManualClock clock;
  NodeDriver node = make(1h, clock);
  int frames = 0;
  node.on_frame([&](NodeStep& step) {
    if (++frames < 2) return;
    if (c.pass_deadline) clock.advance(6s);
    if (c.finish_in_step) step.finish();
  });
  ASSERT_TRUE(fake.arrive(Frame(Bytes{0x01})));
  ASSERT_TRUE(fake.arrive(Frame(Bytes{0x02})));
  if (c.drop_sender) {
    auto gone = std::move(fake.arriving);
  }
  EXPECT_EQ(run(node, 5), c.end);
  EXPECT_EQ(frames, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeDriverEnds,
    ::testing::Values(EndCase{"deadline_after_the_step", true, false, false, NodeEnd::TimedOut},
                      EndCase{"result_due_with_the_deadline_wins", true, true, false, NodeEnd::Finished},
                      EndCase{"closing_after_the_frames_before_it", false, false, true, NodeEnd::InterfaceClosed}),
    [](const ::testing::TestParamInfo<EndCase>& param_info) { return param_info.param.name; });

// With no time at all the one step that is ready at once is still taken.
TEST_F(NodeDriverTest, TimeoutZeroTakesOneStep) {
  NodeDriver node = make(1h);
  int steps = 0;
  node.on_tick([&](NodeStep&) { ++steps; });
  node.on_frame([&](NodeStep&) { ++steps; });
  ASSERT_TRUE(fake.arrive(Frame(Bytes{0x01})));
  EXPECT_EQ(run(node, 0), NodeEnd::TimedOut);
  EXPECT_EQ(steps, 1);
}

// Send actions are written in their order and notifications dropped; a removed timer never fires, and the
// frames of the step that ends the run are not written.
TEST_F(NodeDriverTest, StepFramesAreWrittenInOrderUnlessTheStepEndsTheRun) {
  NodeDriver node = make(1h);
  node.on_tick([](NodeStep& step) {
    step.actions().push_back(send_of(1));
    step.actions().push_back(gateway::action::ProofReceived{});
    step.actions().push_back(send_of(2));
  });
  node.add_timer(
      10ms, [](NodeStep& step) { step.actions().push_back(send_of(3)); }, false);
  node.remove_timer(node.add_timer(1ms, [](NodeStep& step) { step.actions().push_back(send_of(7)); }));
  node.add_timeout(50ms, [](NodeStep& step) {
    step.actions().push_back(send_of(9));
    step.finish();
  });
  EXPECT_EQ(run(node, std::nullopt), NodeEnd::Finished);
  const auto written = fake.written_bytes();
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::count(written.begin(), written.end(), 7), 0);
  EXPECT_EQ(std::count(written.begin(), written.end(), 9), 0);
}

// A timeout that has fired leaves its slot to the next timer, which its own handler may add while the other
// slots are taken; the id of the timer that has gone then removes nothing.
TEST_F(NodeDriverTest, AGoneTimersIdRemovesNotTheTimerInItsSlot) {
  ManualClock clock;
  NodeDriver node = make(1h, clock);
  std::vector<std::string> fired;
  // Always due, and moves the clock on: 1 ms a step.
  node.add_timer(1ms, [&](NodeStep&) { clock.advance(1ms); });
  node.add_timer(
      1h, [&](NodeStep&) { fired.emplace_back("hourly"); }, false);
  NodeDriver::TimerId first = 0;
  first = node.add_timeout(5ms, [&](NodeStep&) {
    fired.emplace_back("first");
    node.add_timeout(5ms, [&](NodeStep& step) {
      fired.emplace_back("second");
      step.finish();
    });
    node.remove_timer(first);
  });
  EXPECT_EQ(run(node, 1), NodeEnd::Finished);
  EXPECT_EQ(fired, (std::vector<std::string>{"first", "second"}));
}

// When a frame and a timer are both ready, either may be taken first, with about equal chance, and the one not
// taken loses nothing.
TEST_F(NodeDriverTest, ReadySourcesAreTakenFairlyAndKeepWhatTheyHold) {
  constexpr int kSteps = 2000;
  ManualClock clock;
  NodeDriver node = make(1h, clock);
  std::vector<std::uint8_t> frames;
  int timer_steps = 0;
  std::uint8_t next = 0;
  auto refill = [&] { ASSERT_TRUE(fake.arrive(Frame(Bytes{next++}))); };
  node.on_frame([&](NodeStep& step) {
    frames.push_back(next);
    refill();
    if (static_cast<int>(frames.size()) + timer_steps >= kSteps) step.finish();
  });
  // Always due: every step moves the clock on by more than the period.
  node.add_timer(1ms, [&](NodeStep& step) {
    ++timer_steps;
    clock.advance(10ms);
    if (static_cast<int>(frames.size()) + timer_steps >= kSteps) step.finish();
  });
  refill();
  EXPECT_EQ(run(node, std::nullopt), NodeEnd::Finished);
  EXPECT_GT(timer_steps, kSteps * 35 / 100);
  EXPECT_GT(static_cast<int>(frames.size()), kSteps * 35 / 100);
  // Each frame handled was the one queued just before, in order: none was skipped.
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], static_cast<std::uint8_t>(i + 1));
}

// The link's items come in their order, each frame's step naming its connection and each start and end a step
// of its own; other steps name none.
TEST_F(NodeDriverTest, StepsNameTheConnectionOfWhatTheLinkDelivered) {
  NodeDriver node = make(1h);
  std::vector<std::string> seen;
  const auto note = [&seen](NodeStep& step, const char* what) {
    std::string text = what;
    text += ' ';
    text += step.connection() ? std::to_string(*step.connection()) : "none";
    seen.push_back(std::move(text));
  };
  node.on_frame([&](NodeStep& step) { note(step, "frame"); });
  node.on_tick([&](NodeStep& step) { note(step, "tick"); });
  node.on_connection_opened([&](NodeStep& step) { note(step, "opened"); });
  node.on_connection_ended([&](NodeStep& step) {
    note(step, "ended");
    if (step.connection() == 2u) step.finish();
  });
  for (LinkInbound item : {LinkInbound::opened(1), LinkInbound::received(1, Frame(Bytes{0x01})), LinkInbound::opened(2),
                           LinkInbound::received(2, Frame(Bytes{0x02})), LinkInbound::ended(1),
                           LinkInbound::received(2, Frame(Bytes{0x03})), LinkInbound::ended(2),
                           LinkInbound::received(3, Frame(Bytes{0x04}))}) {
    ASSERT_TRUE(fake.arriving.try_send(std::move(item)));
  }
  EXPECT_EQ(run(node, 5), NodeEnd::Finished);
  EXPECT_EQ(std::erase(seen, "tick none"), 1u);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"opened 1", "frame 1", "opened 2", "frame 2", "ended 1", "frame 2", "ended 2"}));
}

// The engine hears which connection carried each frame: one connection holds a bounded number of links, and
// when it ends, the links whose requests it carried go with it, their Closed events in the end's step.
TEST_F(NodeDriverTest, LinksGoWithTheConnectionThatCarriedTheirRequests) {
  gateway::Identity identity = some_identity();
  const gateway::PublicIdentity public_identity = identity.public_identity();
  NodeDriver node(fake.take(), std::move(identity), runtime.executor(), 1h);
  const auto destination = node.engine().register_destination(gateway::DestinationName("copy", {"receive"}));
  crypto::OsRandom random;
  std::map<ConnectionId, std::set<gateway::LinkId>> requested;
  const auto request = [&](ConnectionId connection) {
    auto opening = gateway::initiate_link(node.engine().now(), destination, public_identity, 8192, random);
    requested[connection].insert(opening.link.link_id);
    return fake.arrive(Frame(std::move(opening.request)), connection);
  };
  for (std::size_t i = 0; i <= gateway::kMaxLinksPerConnection; ++i) ASSERT_TRUE(request(1));
  ASSERT_TRUE(request(2));
  ASSERT_TRUE(request(3));
  ASSERT_TRUE(fake.arriving.try_send(LinkInbound::ended(2)));
  std::set<gateway::LinkId> closed;
  node.on_connection_ended([&](NodeStep& step) {
    for (const auto& action : step.actions()) {
      closed.insert(std::get<gateway::link_event::Closed>(std::get<gateway::action::LinkEvent>(action).event).link);
    }
    step.finish();
  });
  EXPECT_EQ(run(node, 5), NodeEnd::Finished);
  EXPECT_EQ(closed, requested[2]);
  // A proof for each request but the one over the full connection.
  EXPECT_EQ(fake.written_bytes().size(), gateway::kMaxLinksPerConnection + 2);
}

// Over a server link: the connection a frame came over is the one a handler closes, and its end comes back as
// a step, while the other connection stays open.
TEST(NodeDriverOverServerLink, AHandlerClosesTheConnectionAFrameCameOver) {
  Runtime runtime;
  const std::string address = loopback(unused_port());
  auto link = runtime.block_on(tcp_server_start(runtime, TcpLinkConfig{address, kNodeInterfaceId}));
  ASSERT_TRUE(link) << link.error().debug();
  NodeDriver node(std::move(*link), some_identity(), runtime.executor(), 1h);
  asio::io_context io;
  const auto endpoint = *parse_socket_address(address);
  tcp::socket quiet(io), talker(io);
  quiet.connect(endpoint);
  talker.connect(endpoint);
  asio::write(talker, asio::buffer(hdlc_encode(Bytes{0x01})));
  std::vector<ConnectionId> opened, closed, ended;
  node.on_connection_opened([&](NodeStep& step) { opened.push_back(*step.connection()); });
  node.on_frame([&](NodeStep& step) {
    closed.push_back(*step.connection());
    node.close_connection(*step.connection());
  });
  node.on_connection_ended([&](NodeStep& step) {
    ended.push_back(*step.connection());
    step.finish();
  });
  EXPECT_EQ(runtime.block_on(node.run(10)), NodeEnd::Finished);
  EXPECT_EQ(opened, (std::vector<ConnectionId>{1, 2}));
  EXPECT_EQ(closed, (std::vector<ConnectionId>{2}));
  EXPECT_EQ(ended, (std::vector<ConnectionId>{2}));
  std::uint8_t byte;
  std::error_code error;
  talker.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
  quiet.non_blocking(true);
  quiet.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::would_block);
}

// A timer's ticks missed while a step took long come one per step until the schedule has caught up.
TEST_F(NodeDriverTest, MissedTimerTicksComeOnePerStep) {
  ManualClock clock;
  NodeDriver node = make(1h, clock);
  std::vector<int> fired;
  node.add_timer(1s, [&](NodeStep& step) {
    fired.push_back(static_cast<int>(fired.size()));
    if (fired.size() == 1) clock.advance(3500ms);
    if (fired.size() == 4) step.finish();
  });
  EXPECT_EQ(run(node, std::nullopt), NodeEnd::Finished);
  EXPECT_EQ(fired.size(), 4u);
}

// Items of another thread's channel wait while the guard holds them back, then come one per step, and the
// close is handed over once.
TEST_F(NodeDriverTest, AnInputFromAnotherThreadIsTakenWhileItsGuardAllows) {
  NodeDriver node = make(5ms);
  auto [chunks_tx, chunks_rx] = make_channel<int>(8);
  int ticks = 0;
  node.on_tick([&](NodeStep&) { ++ticks; });
  std::vector<int> got;
  int ticks_at_first_item = -1;
  node.add_input(
      chunks_rx,
      [&](NodeStep& step, std::optional<int> item) {
        if (ticks_at_first_item < 0) ticks_at_first_item = ticks;
        if (!item) {
          step.finish();
          return;
        }
        got.push_back(*item);
      },
      [&] { return ticks >= 3; });
  std::thread feeder([tx = std::move(chunks_tx)]() mutable {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(tx.blocking_send(i));
  });
  EXPECT_EQ(run(node, 30), NodeEnd::Finished);
  feeder.join();
  EXPECT_GE(ticks_at_first_item, 3);
  std::vector<int> all(20);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(got, all);
}

// A node behind a client link to a plain blocking peer.
class NodeDriverFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    auto link = runtime.block_on(tcp_client_start(runtime, TcpLinkConfig{loopback(listener.port()), 1}));
    ASSERT_TRUE(link);
    peer = listener.accept();
    node.emplace(std::move(*link), some_identity(), runtime.executor(), 1h);
  }

  Runtime runtime;
  Listener listener;
  tcp::socket peer{listener.io};
  std::optional<NodeDriver> node;
};

// The closing step's frames and those queued before reach the peer before the run ends, so cancelling the link
// right after loses none of them.
TEST_F(NodeDriverFlush, FinishAfterFlushWritesEverythingBeforeTheRunEnds) {
  constexpr int kFrames = 300;
  int steps = 0;
  node->add_timer(1ms, [&](NodeStep& step) {
    for (int i = 0; i < 10; ++i) {
      step.actions().push_back(gateway::action::Send{kNodeInterfaceId, Frame(Bytes(20000, 0x42))});
    }
    if ((steps += 10) == kFrames) step.finish_after_flush();
  });
  std::thread reader([&] {
    HdlcDeframer deframer;
    std::vector<Bytes> frames;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      std::error_code error;
      const std::size_t n = peer.read_some(asio::buffer(buffer), error);
      if (error) break;
      deframer.feed(ByteView(buffer.data(), n), frames);
    }
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  });
  EXPECT_EQ(runtime.block_on(node->run(60)), NodeEnd::Finished);
  node->cancel_link();
  beside(runtime, [&] {
    reader.join();
    return true;
  });
}

// A peer that never reads: the last frames cannot all be written by the deadline, and the run says so instead
// of finishing as if they had been.
TEST_F(NodeDriverFlush, FramesLeftUnwrittenAtTheDeadlineAreATimeOut) {
  node->add_timer(1h, [&](NodeStep& step) {
    // More than the connection's buffers hold, and no more than the outbound channel does.
    for (int i = 0; i < 250; ++i) {
      step.actions().push_back(gateway::action::Send{kNodeInterfaceId, Frame(Bytes(64'000, 0x42))});
    }
    step.finish_after_flush();
  });
  EXPECT_EQ(runtime.block_on(node->run(1)), NodeEnd::TimedOut);
  node->cancel_link();
}

}  // namespace
}  // namespace nimbor::iface
