#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "link_support.hpp"

namespace nimbor::iface {
namespace {

using namespace testing_support;

// A peer that reads the whole stream on its own thread and deframes it.
class ReadingPeer {
 public:
  ReadingPeer(Runtime& runtime, asio::io_context& io, std::uint16_t port) : runtime_(runtime), socket_(io) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    thread_ = std::thread([this] {
      HdlcDeframer deframer;
      std::vector<std::uint8_t> buffer(65536);
      for (;;) {
        std::error_code error;
        const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
        if (error) break;
        std::vector<Bytes> got;
        deframer.feed(ByteView(buffer.data(), n), got);
        std::lock_guard lock(mutex_);
        for (auto& frame : got) frames_.push_back(std::move(frame));
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
    });
  }
  ~ReadingPeer() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    thread_.join();
  }

  void send(const Bytes& frame) { asio::write(socket_, asio::buffer(hdlc_encode(frame))); }

  // Runs the link until `count` frames have come (or the stream ended); returns what came.
  std::vector<Bytes> frames(std::size_t count, std::chrono::milliseconds bound = 10s) {
    run_until(
        runtime_,
        [&] {
          std::lock_guard lock(mutex_);
          return frames_.size() >= count || ended_;
        },
        bound);
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool ended(std::chrono::milliseconds bound = 5s) {
    return run_until(
        runtime_,
        [&] {
          std::lock_guard lock(mutex_);
          return ended_;
        },
        bound);
  }

 private:
  Runtime& runtime_;
  tcp::socket socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Bytes> frames_;
  bool ended_ = false;
};

Bytes numbered(std::size_t i, std::size_t size = 4) {
  Bytes frame(size, 0x41);
  frame[0] = static_cast<std::uint8_t>(i >> 8);
  frame[1] = static_cast<std::uint8_t>(i);
  return frame;
}

std::size_t number_of(const Bytes& frame) {
  return (std::size_t{frame[0]} << 8) | frame[1];
}

// A full link and its peers in one process take two descriptors a connection: the limit is raised for the
// test and put back after it.
class DescriptorsForAFullLink {
 public:
  DescriptorsForAFullLink() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0 || saved_.rlim_max < needed()) return;
    rlimit raised = saved_;
    raised.rlim_cur = std::max<rlim_t>(saved_.rlim_cur, needed());
    raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
  }
  ~DescriptorsForAFullLink() {
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsForAFullLink(const DescriptorsForAFullLink&) = delete;
  DescriptorsForAFullLink& operator=(const DescriptorsForAFullLink&) = delete;

  bool raised() const { return raised_; }
  static rlim_t needed() { return 2 * MAX_SERVER_CONNECTIONS + 64; }

 private:
  rlimit saved_{};
  bool raised_ = false;
};

class TcpServer : public ::testing::Test {
 protected:
  Result<InterfaceHandle, InterfaceError> start(const std::string& address) {
    return runtime.block_on(tcp_server_start(runtime, TcpLinkConfig{address, 1}));
  }
  InterfaceHandle listen() {
    auto link = start(loopback(port));
    EXPECT_TRUE(link) << link.error().debug();
    return std::move(*link);
  }
  // A peer that connects and says hello (the frame 68).
  std::unique_ptr<tcp::socket> connect_peer() {
    auto peer = std::make_unique<tcp::socket>(peer_io);
    peer->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(*peer, asio::buffer(hdlc_encode(Bytes{0x68})));
    return peer;
  }
  // A blocking peer, once the link has said that its connection `id` started.
  tcp::socket connect_numbered(InterfaceHandle& link, ConnectionId id) {
    tcp::socket peer(peer_io);
    peer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const ItemOutcome started = next_item(runtime, link);
    EXPECT_TRUE(started.item && describe(*started.item) == "opened " + std::to_string(id));
    return peer;
  }
  // Once the peer's hello has arrived, its connection's writer is subscribed.
  void greet(ReadingPeer& peer, InterfaceHandle& link) {
    peer.send({0x68});
    EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68}));
  }

  Runtime runtime;
  asio::io_context peer_io;
  std::uint16_t port = unused_port();
};

TEST_F(TcpServer, ASecondStartOnTheSameAddressFailsWithAddrInUse) {
  InterfaceHandle link = listen();
  auto second = start(loopback(port));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().debug(), R"(Io(Os { code: 98, kind: AddrInUse, message: "Address already in use" }))");
  auto bad = start("localhost");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "interface i/o error: invalid socket address");
}

TEST_F(TcpServer, FramesBeforeAPeerVanishAndTheReplyToItsFirstFrameArrives) {
  InterfaceHandle link = listen();
  send_frame(runtime, link, {0x01});  // nobody connected: dropped
  // Once it has been handed on, a connection that comes later cannot take it.
  EXPECT_TRUE(runtime.block_on(link.flush(5s)));
  ReadingPeer peer(runtime, peer_io, port);
  greet(peer, link);
  send_frame(runtime, link, {0x02});
  EXPECT_EQ(peer.frames(1), (std::vector<Bytes>{{0x02}}));
}

TEST_F(TcpServer, TwoPeersGetTheSameStreamAndBothAreHeard) {
  InterfaceHandle link = listen();
  ReadingPeer first(runtime, peer_io, port), second(runtime, peer_io, port);
  greet(first, link);
  greet(second, link);
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < 50; ++i) {
    sent.push_back(numbered(i, 2 + i * 37));
    send_frame(runtime, link, sent.back());
  }
  EXPECT_EQ(first.frames(50), sent);
  EXPECT_EQ(second.frames(50), sent);

  std::thread a([&] {
    for (std::size_t i = 0; i < 20; ++i) first.send(numbered(i));
  });
  std::thread b([&] {
    for (std::size_t i = 100; i < 120; ++i) second.send(numbered(i));
  });
  a.join();
  b.join();
  std::size_t next_a = 0, next_b = 100;
  for (int i = 0; i < 40; ++i) {
    const Outcome got = next_inbound(runtime, link);
    ASSERT_TRUE(got.frame);
    const std::size_t n = number_of(got.frame->to_bytes());
    if (n < 100) {
      EXPECT_EQ(n, next_a++);
    } else {
      EXPECT_EQ(n, next_b++);
    }
  }
}

// The slow peer reads nothing while the others are served frame by frame; once it reads, it has the frames
// it took before it stalled, then the 256 most recent ones.
TEST_F(TcpServer, AStalledPeerSkipsToTheOldestHeldItemWhileOthersGetEverything) {
  constexpr std::size_t kFrames = 600;
  constexpr std::size_t kSize = 60000;
  InterfaceHandle link = listen();
  tcp::socket slow(peer_io);
  slow.open(tcp::v4());
  slow.set_option(asio::socket_base::receive_buffer_size(4096));
  slow.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  asio::write(slow, asio::buffer(hdlc_encode(Bytes{0x68})));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68}));
  ReadingPeer fast(runtime, peer_io, port);
  greet(fast, link);

  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < kFrames; ++i) {
    sent.push_back(numbered(i, kSize));
    send_frame(runtime, link, sent.back());
    ASSERT_EQ(fast.frames(i + 1).size(), i + 1);  // paced, so the fast peer never lags
  }
  EXPECT_EQ(fast.frames(kFrames), sent);

  const std::vector<Bytes> got = beside(runtime, [&] {
    HdlcDeframer deframer;
    std::vector<Bytes> frames;
    std::vector<std::uint8_t> buffer(65536);
    while (frames.empty() || number_of(frames.back()) != kFrames - 1) {
      const std::size_t n = slow.read_some(asio::buffer(buffer));
      deframer.feed(ByteView(buffer.data(), n), frames);
    }
    return frames;
  });
  std::size_t gap = 0;
  while (gap + 1 < got.size() && number_of(got[gap + 1]) == number_of(got[gap]) + 1) ++gap;
  ASSERT_LT(gap + 1, got.size()) << "the slow peer never fell behind";
  EXPECT_EQ(number_of(got.front()), 0u);
  EXPECT_EQ(number_of(got[gap + 1]), kFrames - 256);
  EXPECT_EQ(got.size() - gap - 1, 256u);
  for (std::size_t i = gap + 1; i < got.size(); ++i) EXPECT_EQ(got[i], sent[number_of(got[i])]);
}

TEST_F(TcpServer, APeerLeavingLeavesTheLinkOpenForTheNext) {
  InterfaceHandle link = listen();
  {
    ReadingPeer gone(runtime, peer_io, port);
    greet(gone, link);
  }
  EXPECT_TRUE(next_inbound(runtime, link, 100ms).timed_out);
  send_frame(runtime, link, {0x03});  // the departed peer's writer may fail on it; the link goes on
  ReadingPeer next(runtime, peer_io, port);
  greet(next, link);
  send_frame(runtime, link, {0x04});
  EXPECT_EQ(next.frames(1), (std::vector<Bytes>{{0x04}}));
}

// Collects inbound items, each connection's apart, until `done` holds for what came or the link goes quiet.
template <class Done>
std::map<ConnectionId, std::vector<std::string>> items_until(Runtime& runtime, InterfaceHandle& link, Done done) {
  std::map<ConnectionId, std::vector<std::string>> got;
  while (!done(got)) {
    const ItemOutcome next = next_item(runtime, link);
    if (!next.item) break;
    got[next.item->connection].push_back(describe(*next.item));
  }
  return got;
}

bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

void send_raw(tcp::socket& peer, std::initializer_list<Bytes> frames) {
  for (const Bytes& frame : frames) asio::write(peer, asio::buffer(hdlc_encode(frame)));
}

// Numbered in the order accepted; frames of two connections interleave, each connection's in its own order
// between its start and its end, and the end of one leaves the other as it was.
TEST_F(TcpServer, EachConnectionsFramesComeBetweenItsStartAndItsEnd) {
  InterfaceHandle link = listen();
  tcp::socket first = connect_numbered(link, 1);
  tcp::socket second = connect_numbered(link, 2);

  send_raw(first, {{0x01}, {0x02, 0x03}});
  send_raw(second, {{0x11}});
  send_raw(first, {{0x04}});
  first.shutdown(tcp::socket::shutdown_send);
  send_raw(second, {{0x12}});
  auto got = items_until(runtime, link, [](auto& items) { return has(items[1], "ended 1") && items[2].size() == 2; });
  EXPECT_EQ(got[1], (std::vector<std::string>{"frame 1 01", "frame 1 02 03", "frame 1 04", "ended 1"}));
  EXPECT_EQ(got[2], (std::vector<std::string>{"frame 2 11", "frame 2 12"}));
  EXPECT_TRUE(next_item(runtime, link, 100ms).timed_out);

  send_frame(runtime, link, {0x21});
  EXPECT_EQ(read_exactly(runtime, second, 3), hdlc_encode(Bytes{0x21}));
  tcp::socket third = connect_numbered(link, 3);
}

enum class Ending { PeerClosesItsStream, PeerResets, HolderCloses, HolderClosesFromAnotherThread };

class TcpServerConnectionEnd : public TcpServer, public ::testing::WithParamInterface<Ending> {};

// However one connection ends, its end comes behind its frames, and the other connection goes on being served
// both ways.
TEST_P(TcpServerConnectionEnd, EndsOneConnectionAloneAndSaysSo) {
  InterfaceHandle link = listen();
  tcp::socket leaving = connect_numbered(link, 1);
  tcp::socket staying = connect_numbered(link, 2);
  send_raw(leaving, {{0x01}});
  EXPECT_EQ(describe(*next_item(runtime, link).item), "frame 1 01");
  link.close_connection(7);  // none such: nothing happens

  switch (GetParam()) {
    case Ending::PeerClosesItsStream:
      leaving.shutdown(tcp::socket::shutdown_send);
      break;
    case Ending::PeerResets:
      leaving.set_option(asio::socket_base::linger(true, 0));
      leaving.close();
      break;
    case Ending::HolderCloses:
      link.close_connection(1);
      break;
    case Ending::HolderClosesFromAnotherThread:
      std::thread([&link] { link.close_connection(1); }).join();
      break;
  }
  EXPECT_EQ(describe(*next_item(runtime, link).item), "ended 1");
  // A peer that closed its stream is told the end too, and waits for it no longer.
  if (GetParam() != Ending::PeerResets) {
    EXPECT_TRUE(sees_end_of_stream(runtime, leaving));
  }
  send_raw(staying, {{0x12}});
  EXPECT_EQ(describe(*next_item(runtime, link).item), "frame 2 12");
  EXPECT_TRUE(next_item(runtime, link, 100ms).timed_out);
  send_frame(runtime, link, {0x21});
  EXPECT_EQ(read_exactly(runtime, staying, 3), hdlc_encode(Bytes{0x21}));
}

INSTANTIATE_TEST_SUITE_P(Endings, TcpServerConnectionEnd,
                         ::testing::Values(Ending::PeerClosesItsStream, Ending::PeerResets, Ending::HolderCloses,
                                           Ending::HolderClosesFromAnotherThread),
                         [](const ::testing::TestParamInfo<Ending>& param_info) {
                           switch (param_info.param) {
                             case Ending::PeerClosesItsStream:
                               return "PeerClosesItsStream";
                             case Ending::PeerResets:
                               return "PeerResets";
                             case Ending::HolderCloses:
                               return "HolderCloses";
                             case Ending::HolderClosesFromAnotherThread:
                               return "HolderClosesFromAnotherThread";
                           }
                           return "";
                         });

TEST_F(TcpServer, CancelClosesTheListenerAndEveryConnection) {
  InterfaceHandle link = listen();
  ReadingPeer peer(runtime, peer_io, port);
  greet(peer, link);
  link.cancel.cancel();
  const Outcome last = next_inbound(runtime, link);
  EXPECT_FALSE(last.timed_out);
  EXPECT_FALSE(last.frame);
  EXPECT_TRUE(peer.ended());
  tcp::socket late(peer_io);
  std::error_code refused;
  late.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), refused);
  EXPECT_EQ(refused, asio::error::connection_refused);
}

// With no descriptor left, accepts fail; the loop pauses and goes on, and the waiting peer is served once
// descriptors are free again. The peer is a raw socket: nothing may need a new descriptor meanwhile.
TEST_F(TcpServer, AcceptSurvivesRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  InterfaceHandle link = listen();
  EXPECT_TRUE(next_inbound(runtime, link, 1ms).timed_out);  // the main context's timers exist from here on
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(peer + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const Bytes hello = hdlc_encode(Bytes{0x68});
  ASSERT_EQ(::write(peer, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  EXPECT_TRUE(next_inbound(runtime, link, 300ms).timed_out);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68}));
  ::close(peer);
}

TEST_F(TcpServer, FlushWaitsForEveryConnection) {
  InterfaceHandle link = listen();
  ReadingPeer first(runtime, peer_io, port), second(runtime, peer_io, port);
  greet(first, link);
  greet(second, link);
  const bool flushed = runtime.block_on([](InterfaceHandle& handle) -> asio::awaitable<bool> {
    for (std::size_t i = 0; i < 100; ++i) EXPECT_TRUE(co_await handle.outbound.send(Frame(numbered(i, 30000))));
    co_return co_await handle.flush(10s);
  }(link));
  EXPECT_TRUE(flushed);
  link.cancel.cancel();
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(second.ended());
  EXPECT_EQ(first.frames(100).size(), 100u);
  EXPECT_EQ(second.frames(100).size(), 100u);
}

// A crowd of peers cannot take memory without bound: past the limit, when the holder needs every connection,
// a connection is accepted and closed at once, and a place that comes free serves the next peer.
TEST_F(TcpServer, HoldsAtMostItsLimitOfConnections) {
  const DescriptorsForAFullLink descriptors;
  if (!descriptors.raised()) GTEST_SKIP() << "needs " << descriptors.needed() << " descriptors";
  InterfaceHandle link = listen();
  link.keep_connections([](ConnectionId) { return true; });
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (std::size_t i = 0; i < MAX_SERVER_CONNECTIONS; ++i) {
    held.push_back(connect_peer());
    ASSERT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68})) << "connection " << i;
  }
  auto refused = connect_peer();
  const std::error_code closed = beside(runtime, [&] {
    std::uint8_t byte;
    std::error_code error;
    refused->read_some(asio::buffer(&byte, 1), error);
    return error;
  });
  // Closed with its hello unread, so the close may come as a reset.
  EXPECT_TRUE(closed == asio::error::eof || closed == asio::error::connection_reset) << closed.message();
  EXPECT_TRUE(next_inbound(runtime, link, 100ms).timed_out);

  held.front()->close();
  held.erase(held.begin());
  // The departed peer's place comes free once its reader has seen the end of its stream.
  EXPECT_TRUE(next_inbound(runtime, link, 200ms).timed_out);
  auto next = connect_peer();
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68}));
  // So does a place that the holder frees, once it has said so.
  link.close_connection(2);
  EXPECT_EQ(describe(*next_item(runtime, link).item), "ended 2");
  auto another = connect_peer();
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68}));
  link.cancel.cancel();
  EXPECT_FALSE(next_inbound(runtime, link).frame);
  held.clear();
}

// A full link lets a newcomer take the place of the connection whose peer has been silent longest among those
// the holder does not need: the crowd that came first and said nothing more makes way.
TEST_F(TcpServer, ANewcomerToAFullLinkTakesThePlaceOfTheIdlestConnectionNotNeeded) {
  const DescriptorsForAFullLink descriptors;
  if (!descriptors.raised()) GTEST_SKIP() << "needs " << descriptors.needed() << " descriptors";
  InterfaceHandle link = listen();
  link.keep_connections([](ConnectionId id) { return id == 1; });
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (std::size_t i = 0; i < MAX_SERVER_CONNECTIONS; ++i) {
    held.push_back(connect_peer());
    ASSERT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x68})) << "connection " << i;
  }
  // Connection 2 speaks again: the idlest that may go is now 3.
  asio::write(*held[1], asio::buffer(hdlc_encode(Bytes{0x02})));
  ASSERT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x02}));
  auto newcomer = connect_peer();
  const std::error_code closed = beside(runtime, [&] {
    std::uint8_t byte;
    std::error_code error;
    held[2]->read_some(asio::buffer(&byte, 1), error);
    return error;
  });
  EXPECT_TRUE(closed == asio::error::eof || closed == asio::error::connection_reset) << closed.message();
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.insert(describe(*next_item(runtime, link).item));
  const std::string id = std::to_string(MAX_SERVER_CONNECTIONS + 1);
  EXPECT_EQ(seen, (std::set<std::string>{"ended 3", "opened " + id, "frame " + id + " 68"}));
  for (const std::size_t kept : {0, 1, 3}) {
    held[kept]->non_blocking(true);
    std::uint8_t byte;
    std::error_code error;
    held[kept]->read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::would_block) << "connection " << kept + 1;
  }
  link.cancel.cancel();
  EXPECT_FALSE(next_inbound(runtime, link).frame);
  held.clear();
}

}  // namespace
}  // namespace nimbor::iface
