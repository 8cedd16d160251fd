/*
 * Runs a TCP client link against a blocking peer socket on the same machine and checks framing,
 * closing, flushing and the error texts of failed starts. The test sends through the link's
 * outbound channel and reads HDLC bytes from the peer's socket, or writes that socket and takes
 * items from the link's inbound side. A peer that must block while the link works gets a thread of
 * its own, and a reading thread ends with its connection, so the link is cancelled before that
 * thread is joined. The tests at the end call address parsing, resolving, connecting in turn and
 * error formatting without a link.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <atomic>
#include <thread>

#include "link_support.hpp"
#include "tcp/connect.hpp"
#include "tcp/resolve.hpp"

namespace nimbor::iface {
namespace {

using namespace testing_support;

// The encodings of the frames, joined in order with nothing between them; an empty list gives no
// bytes.
Bytes encoded(std::initializer_list<Bytes> frames) {
  Bytes wire;
  for (const auto& frame : frames) {
    const Bytes one = hdlc_encode(frame);
    wire.insert(wire.end(), one.begin(), one.end());
  }
  return wire;
}

// The frames a blocking peer reads until its connection ends, and how it ended.
std::size_t frames_until_end(tcp::socket& peer, std::error_code& end) {
  // Kept across reads, because one read may stop inside a frame and the next continue it.
  HdlcDeframer deframer;
  std::vector<Bytes> frames;
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const std::size_t n = peer.read_some(asio::buffer(buffer), end);
    // A clean end and a reset both stop the loop; the caller tells them apart by `end`. A frame
    // still incomplete at that point is not counted.
    if (end) return frames.size();
    deframer.feed(ByteView(buffer.data(), n), frames);
  }
}

// The cancel has to come first: the peer's thread reads until its connection ends, so a join
// before it would wait for an end that nothing had asked for.
void cancel_then_join(Runtime& runtime, InterfaceHandle& link, std::thread& peer) {
  link.cancel.cancel();
  beside(runtime, [&] {
    peer.join();
    return true;
  });
}

// Each test gets a runtime and a listening port of its own. A link held in the test's body is
// destroyed before both, since locals go before the fixture's members.
class TcpClient : public ::testing::Test {
 protected:
  // Hands back the whole result, so that tests of failing addresses can look at the error.
  Result<InterfaceHandle, InterfaceError> start(const std::string& address) {
    return runtime.block_on(tcp_client_start(runtime, TcpLinkConfig{address, 1}));
  }
  InterfaceHandle connect() {
    auto link = start(loopback(listener.port()));
    EXPECT_TRUE(link) << link.error().debug();
    return std::move(*link);
  }

  Runtime runtime;
  Listener listener;
};

TEST_F(TcpClient, FramesTravelInOrderAndReadsMaySplitOrMergeThem) {
  InterfaceHandle link = connect();
  EXPECT_EQ(link.interface_id, 1u);
  tcp::socket peer = listener.accept();

  // `b` consists of HDLC's own flag and escape bytes, so it comes through whole only if both sides
  // escape and unescape.
  const Bytes a{0x01}, b{0x7E, 0x7D}, c{0x41, 0x42, 0x43, 0x44};
  for (const Bytes& frame : {a, b, c}) send_frame(runtime, link, frame);
  const Bytes wire = encoded({a, b, c});
  EXPECT_EQ(read_exactly(runtime, peer, wire.size()), wire);

  // One write carries `a` and `b` together and the start of `c`: merged frames must come apart,
  // and the cut one must wait for its last 3 bytes.
  asio::write(peer, asio::buffer(wire.data(), wire.size() - 3));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(a));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(b));
  // The incomplete `c` must not show up early, neither as a short frame nor as a close.
  EXPECT_TRUE(next_inbound(runtime, link, 100ms).timed_out);
  asio::write(peer, asio::buffer(wire.data() + wire.size() - 3, 3));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(c));
}

TEST_F(TcpClient, PeerCloseDeliversWhatCameThenCloses) {
  InterfaceHandle link = connect();
  {
    tcp::socket peer = listener.accept();
    const Bytes wire = encoded({{0x01}, {0x02}});
    asio::write(peer, asio::buffer(wire));
    asio::write(peer, asio::buffer(Bytes{0x7E, 0x03}));  // cut off by the close: never delivered
  }
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x01}));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x02}));
  // No timeout and no frame together mean that the inbound side has closed; a link that was merely
  // quiet would time out.
  const Outcome last = next_inbound(runtime, link);
  EXPECT_FALSE(last.timed_out);
  EXPECT_FALSE(last.frame);
}

TEST_F(TcpClient, CancelEndsBothTasks) {
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  link.cancel.cancel();
  const Outcome last = next_inbound(runtime, link);
  EXPECT_FALSE(last.timed_out);
  EXPECT_FALSE(last.frame);
  EXPECT_TRUE(sees_end_of_stream(runtime, peer));
  // Tried after both waits, when the connection is known to have ended. The reason has to be
  // Closed, which tells a sender that trying again is pointless.
  auto refused = link.outbound.try_send(Frame(Bytes{0x01}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, TrySendError<Frame>::Reason::Closed);
}

// The parameter is true when the link's holder closes the connection and false when the peer does.
class TcpClientConnection : public TcpClient, public ::testing::WithParamInterface<bool> {};

// The client's one connection is connection 1, from its start to its end, whichever side ends it; its end comes
// before the close of the inbound side.
TEST_P(TcpClientConnection, IsConnectionOneFromStartToEnd) {
  const bool holder_closes = GetParam();
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  asio::write(peer, asio::buffer(encoded({{0x05}, {0x06}})));
  EXPECT_EQ(describe(*next_item(runtime, link).item), "opened 1");
  EXPECT_EQ(describe(*next_item(runtime, link).item), "frame 1 05");
  EXPECT_EQ(describe(*next_item(runtime, link).item), "frame 1 06");
  link.close_connection(2);  // none such: nothing happens
  // An unknown id must neither end connection 1 nor put an item in the stream.
  EXPECT_TRUE(next_item(runtime, link, 100ms).timed_out);
  if (holder_closes) {
    link.close_connection(1);
    EXPECT_TRUE(sees_end_of_stream(runtime, peer));
  } else {
    peer.close();
  }
  EXPECT_EQ(describe(*next_item(runtime, link).item), "ended 1");
  // After the end item the stream itself closes, seen as an empty item without a timeout.
  const ItemOutcome last = next_item(runtime, link);
  EXPECT_FALSE(last.timed_out);
  EXPECT_FALSE(last.item);
}

INSTANTIATE_TEST_SUITE_P(Endings, TcpClientConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "HolderCloses" : "PeerCloses";
                         });

TEST_F(TcpClient, DroppingOnlyTheOutboundSenderEndsOnlyTheWriter) {
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  { auto gone = std::move(link.outbound); }
  // The writer's end reaches the peer as an end of stream, yet only that direction is shut: the
  // frame the peer writes next still arrives.
  EXPECT_TRUE(sees_end_of_stream(runtime, peer));
  asio::write(peer, asio::buffer(encoded({{0x05}})));
  EXPECT_EQ(next_inbound(runtime, link).frame, Frame(Bytes{0x05}));
  peer.close();
  EXPECT_FALSE(next_inbound(runtime, link).frame);
}

// Far more than the socket buffers hold: while inbound stays unread the peer's writes stall, and every frame
// still arrives once the holder reads.
TEST_F(TcpClient, UnreadInboundStopsReadingUntilRoomIsMade) {
  // 1000 frames of 60000 bytes are 60 MB before escaping.
  constexpr std::size_t kFrames = 1000;
  constexpr std::size_t kSize = 60000;
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  std::atomic<bool> all_written{false};
  std::thread writer([&] {
    for (std::size_t i = 0; i < kFrames; ++i) {
      // The fill byte is the frame's index modulo 256, so frame 257 is filled with 1; a lost or
      // swapped neighbour shows up in the check below.
      const Bytes wire = hdlc_encode(Bytes(kSize, static_cast<std::uint8_t>(i)));
      asio::write(peer, asio::buffer(wire));
    }
    all_written = true;
  });
  // The condition never holds, so this just runs the loop for the full 500 ms, giving the link
  // time to read as much as it will.
  run_until(
      runtime, [] { return false; }, 500ms);
  EXPECT_FALSE(all_written);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const Outcome next = next_inbound(runtime, link);
    ASSERT_TRUE(next.frame) << "frame " << i;
    ASSERT_EQ(next.frame->size(), kSize);
    ASSERT_EQ((*next.frame)[0], static_cast<std::uint8_t>(i));
  }
  writer.join();
  EXPECT_TRUE(all_written);
}

TEST_F(TcpClient, FlushWaitsUntilQueuedFramesAreWrittenSoCancelLosesNothing) {
  constexpr std::size_t kFrames = 200;
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  // Written by the reader's thread and read here after the join, so it needs no atomic.
  std::size_t delivered = 0;
  std::thread reader([&] {
    std::error_code end;
    delivered = frames_until_end(peer, end);
  });
  // The link comes in as a parameter, not a capture: a coroutine's parameters are kept in its
  // frame, while captures stay in the lambda object.
  const bool flushed = runtime.block_on([](InterfaceHandle& handle) -> asio::awaitable<bool> {
    for (std::size_t i = 0; i < kFrames; ++i) {
      // Each 0x7E has to be escaped to two bytes, so a 20000-byte frame takes about 40000 on the
      // wire.
      EXPECT_TRUE(co_await handle.outbound.send(Frame(Bytes(20000, 0x7E))));
    }
    co_return co_await handle.flush(10s);
  }(link));
  EXPECT_TRUE(flushed);
  cancel_then_join(runtime, link, reader);
  EXPECT_EQ(delivered, kFrames);
}

// The peer floods the client with frames the client never reads while the client sends its last frames and ends.
// Closing with that flood unread would reset the connection and throw away what the peer had not read yet; the
// client ends its writing first and waits for the peer's end, so the peer reads every last frame and a clean end.
TEST_F(TcpClient, EndingTheWritingLetsAFloodingPeerReadTheLastFramesAndACleanEnd) {
  constexpr std::size_t kFrames = 64;
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();
  // Shared by the flooding thread, which polls it between writes, and the reader, which sets it.
  std::atomic<bool> stop_flood = false;
  std::thread flood([&] {
    const Bytes wire = hdlc_encode(Bytes(4000, 0x55));
    std::error_code error;
    while (!stop_flood && !error) asio::write(peer, asio::buffer(wire), error);
  });
  std::size_t delivered = 0;
  std::error_code end;
  std::thread reader([&] {
    delivered = frames_until_end(peer, end);
    // The flood is stopped and joined before the shutdown, so no write is under way when the
    // sending side closes. That shutdown is the peer's end the client waits for. Joining the
    // reader therefore covers both threads.
    stop_flood = true;
    flood.join();
    std::error_code ignored;
    peer.shutdown(tcp::socket::shutdown_send, ignored);
  });
  // Wait until the client has stopped taking the flood, so that unread data sits in its socket.
  run_until(
      runtime, [] { return false; }, 300ms);
  const bool flushed = runtime.block_on([](InterfaceHandle& handle) -> asio::awaitable<bool> {
    for (std::size_t i = 0; i < kFrames; ++i) {
      EXPECT_TRUE(co_await handle.outbound.send(Frame(Bytes(20000, static_cast<std::uint8_t>(i)))));
    }
    const bool written = co_await handle.flush(10s);
    // Comes after the flush, when the last frames are written, and before the cancel, which would
    // otherwise close the socket over unread data.
    co_await handle.end_writing(10s);
    co_return written;
  }(link));
  EXPECT_TRUE(flushed);
  cancel_then_join(runtime, link, reader);
  // A reset would also end the reader's loop, so the kind of end is checked as well as the count.
  EXPECT_EQ(end, asio::error::eof) << end.message();
  EXPECT_EQ(delivered, kFrames);
}

TEST_F(TcpClient, FlushGivesUpAtItsBound) {
  InterfaceHandle link = connect();
  tcp::socket peer = listener.accept();  // never reads
  const bool flushed = runtime.block_on([](InterfaceHandle& handle) -> asio::awaitable<bool> {
    // 256 frames of 65536 bytes are 16 MiB, which a peer that never reads leaves partly unwritten,
    // so the flush can end only by its 300 ms bound.
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(co_await handle.outbound.send(Frame(Bytes(65536, 0x41))));
    co_return co_await handle.flush(300ms);
  }(link));
  EXPECT_FALSE(flushed);
}

TEST_F(TcpClient, RefusedPortShowsTheOsError) {
  auto link = start(loopback(unused_port()));
  ASSERT_FALSE(link);
  // 111 is Linux's number for a refused connection, so these texts hold on that platform.
  EXPECT_EQ(link.error().debug(), R"(Io(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }))");
  EXPECT_EQ(link.error().display(), "interface i/o error: Connection refused (os error 111)");
  ASSERT_NE(link.error().source(), nullptr);
  EXPECT_EQ(link.error().source()->kind(), IoErrorKind::ConnectionRefused);
}

TEST_F(TcpClient, HostNamesGoThroughTheResolver) {
  auto link = start("localhost:" + std::to_string(listener.port()));
  ASSERT_TRUE(link) << link.error().debug();
  // The `.invalid` domain is reserved and never resolves.
  auto unknown = start("no-such-host.invalid:80");
  ASSERT_FALSE(unknown);
  // `rfind` with position 0 tests for a prefix; the resolver's own message follows it and may
  // differ between systems.
  EXPECT_EQ(unknown.error().debug().rfind(
                R"(Io(Custom { kind: Uncategorized, error: "failed to lookup address information: )", 0),
            0u)
      << unknown.error().debug();
}

struct AddressCase {
  std::string name;
  std::string address;
  std::string debug;
};

class TcpClientAddress : public TcpClient, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(TcpClientAddress, FailsWithItsText) {
  auto link = start(GetParam().address);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().debug(), GetParam().debug);
}

// Without a colon the address as a whole is refused; with one, the fault lies in the port. 65536
// is one past the 16-bit range, and a service name such as `http` is not looked up.
INSTANTIATE_TEST_SUITE_P(
    Texts, TcpClientAddress,
    ::testing::Values(
        AddressCase{"NoColon", "localhost", R"(Io(Custom { kind: InvalidInput, error: "invalid socket address" }))"},
        AddressCase{"LettersForPort", "localhost:http",
                    R"(Io(Custom { kind: InvalidInput, error: "invalid port value" }))"},
        AddressCase{"PortTooLarge", "127.0.0.1:65536",
                    R"(Io(Custom { kind: InvalidInput, error: "invalid port value" }))"},
        AddressCase{"EmptyPort", "localhost:", R"(Io(Custom { kind: InvalidInput, error: "invalid port value" }))"},
        AddressCase{"SignedPort", "localhost:-1", R"(Io(Custom { kind: InvalidInput, error: "invalid port value" }))"}),
    [](const ::testing::TestParamInfo<AddressCase>& param_info) { return param_info.param.name; });

TEST(ConnectInTurn, TriesEachAddressAndKeepsTheLastError) {
  Runtime runtime;
  Listener listener;
  const asio::any_io_executor executor = runtime.executor();
  const tcp::endpoint refused(asio::ip::address_v4::loopback(), unused_port());
  const tcp::endpoint listening(asio::ip::address_v4::loopback(), listener.port());
  auto second = runtime.block_on(connect_in_turn({refused, listening}, executor));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->remote_endpoint().port(), listener.port());
  // With the listening address first, the refused one behind it must not spoil the success.
  auto none = runtime.block_on(connect_in_turn({listening, refused}, executor));
  EXPECT_TRUE(none);
  auto failed = runtime.block_on(connect_in_turn({refused}, executor));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IoErrorKind::ConnectionRefused);
}

TEST(InterfaceError, ConfigFormsQuoteTheMessage) {
  const auto error = InterfaceError::config("bad \"mtu\"");
  EXPECT_EQ(error.display(), "interface configuration error: bad \"mtu\"");
  EXPECT_EQ(error.debug(), R"(Config("bad \"mtu\""))");
  // A configuration error has no i/o error beneath it.
  EXPECT_EQ(error.source(), nullptr);
}

TEST(SocketAddressLiteral, OnlyTheLiteralFormsSkipTheResolver) {
  EXPECT_EQ(parse_socket_address("192.0.2.7:4242"), tcp::endpoint(asio::ip::make_address("192.0.2.7"), 4242));
  EXPECT_EQ(parse_socket_address("[::1]:80"), tcp::endpoint(asio::ip::make_address("::1"), 80));
  EXPECT_FALSE(parse_socket_address("localhost:80"));
  // Without brackets the port cannot be told from the address's last group.
  EXPECT_FALSE(parse_socket_address("::1:80"));
  EXPECT_FALSE(parse_socket_address("1.2.3.4"));
}

TEST(SocketAddressLiteral, AZoneInBracketsReadsAsWithoutThem) {
  Runtime runtime;
  const auto resolve = [&](std::string text) { return runtime.block_on(resolve_link_address(text, runtime)); };
  // The index of `lo` varies between machines, so it is looked up; 0 means there is no such
  // interface.
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"fe80::1%2", 2},
      {"fe80::1%lo", loopback},
      {"::1%" + std::to_string(loopback), loopback},
  };
  // The zone may be an index or an interface name; both must end up as the same numeric scope,
  // with or without brackets.
  for (const auto& [host, scope] : cases) {
    SCOPED_TRACE(host);
    const auto bracketed = resolve("[" + host + "]:4242");
    ASSERT_TRUE(bracketed) << bracketed.error().debug();
    ASSERT_EQ(bracketed->size(), 1u);
    const auto address = bracketed->front().address();
    ASSERT_TRUE(address.is_v6());
    EXPECT_EQ(address.to_v6().scope_id(), scope);
    EXPECT_EQ(bracketed->front().port(), 4242);
    const auto bare = resolve(host + ":4242");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, *bracketed);
  }
  const auto unknown = resolve("[fe80::1%no-such-interface]:4242");
  ASSERT_FALSE(unknown);
  // The two forms are compared with each other, so the test does not depend on the resolver's
  // wording.
  EXPECT_EQ(unknown.error().debug(), resolve("fe80::1%no-such-interface:4242").error().debug());
}

}  // namespace
}  // namespace nimbor::iface
