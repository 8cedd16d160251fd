/*
 * Sends control queries to a scripted daemon process and compares the reply, or the error, with
 * its exact text. Most tests hand FakeDaemon the steps it is to play and then query its socket
 * path; where the request matters, the bytes the daemon received are compared afterwards as hex.
 * The ask helper turns success and failure into one string, so a table row needs a single expected
 * value.
 */
#include "nimbor/iface/local.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "fake_daemon.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::iface {
namespace {

const std::string kTool = std::string(NIMBOR_TEST_TOOLS_DIR) + "/fake-dvnd";

// The reply's debug form, or the error's.
std::string ask(const std::string& path, const std::string& topic) {
  Runtime rt;
  auto result = rt.block_on(query_daemon(path, topic));
  return result ? debug(*result) : result.error().debug();
}

TEST(QueryDaemon, EachTopicSendsItsExactFrame) {
  // One step per query: 810090 maps variant index 0 to an empty list, and 8102920aa0 maps index 2
  // to the pair of 10 and an empty string.
  test::FakeDaemon daemon(kTool, {"frame:810090", "frame:810190", "frame:8102920aa0"});
  EXPECT_EQ(ask(daemon.socket_path(), "interface_stats"), "Interfaces([])");
  EXPECT_EQ(ask(daemon.socket_path(), "path_table"), "Paths([])");
  EXPECT_EQ(ask(daemon.socket_path(), "announce"), R"(Ok { count: 10, detail: "" })");
  // A request is a four-byte big-endian length, then a map from get to the topic. For path_table
  // the length 0x10 is 16: 1 byte for the map, 4 for the key and 11 for the topic.
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{
                                   "0000001581a3676574af696e746572666163655f7374617473",
                                   "0000001081a3676574aa706174685f7461626c65",
                                   "0000000e81a3676574a8616e6e6f756e6365",
                               }));
}

struct ReplyCase {
  const char* name;
  std::string step;
  std::string expected;
};

// The size limit includes its bound: 1048576 bytes pass and one more fails. The cut rows stop
// inside the four-byte length (2) and one byte into the three-byte body (5), and both give the
// same early eof.
const ReplyCase kReplies[] = {
    {"AnyVariantIsReturned", "frame:8102920aa0", R"(Ok { count: 10, detail: "" })"},
    {"GarbageAfterValueInBody", "frame:810090ffc1", "Interfaces([])"},
    {"BytesAfterFrame", "raw:00000003810090deadbeef", "Interfaces([])"},
    {"LargestReplyAccepted", "padded:1048576:810090", "Interfaces([])"},
    {"OneByteTooLarge", "padded:1048577:810090", R"(Custom { kind: InvalidData, error: "control frame too large" })"},
    {"EmptyBody", "raw:00000000",
     R"(Custom { kind: InvalidData, error: "IO error while reading marker: failed to fill whole buffer" })"},
    {"BodyNotAResponse", "frame:80",
     R"(Custom { kind: InvalidData, error: "array had incorrect length, expected 0" })"},
    {"CloseInsideLength", "cut:2:00000003810090", R"(Custom { kind: UnexpectedEof, error: "early eof" })"},
    {"CloseInsideBody", "cut:5:00000003810090", R"(Custom { kind: UnexpectedEof, error: "early eof" })"},
};

class QueryDaemonReplies : public testing::TestWithParam<ReplyCase> {};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(QueryDaemonReplies, GivesTheReplyOrItsError) {
  test::FakeDaemon daemon(kTool, {GetParam().step});
  EXPECT_EQ(ask(daemon.socket_path(), "path_table"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Local, QueryDaemonReplies, testing::ValuesIn(kReplies),
                         [](const testing::TestParamInfo<ReplyCase>& p) { return std::string(p.param.name); });

TEST(QueryDaemon, DaemonThatClosesWithoutReadingIsAnError) {
  test::FakeDaemon daemon(kTool, {"close"});
  Runtime rt;
  auto result = rt.block_on(query_daemon(daemon.socket_path(), "path_table"));
  ASSERT_FALSE(result.has_value());
  // Which error comes depends on timing: the close may be met by the write, or by the read as a
  // reset or an end of stream.
  const auto kind = result.error().kind();
  EXPECT_TRUE(kind == IoErrorKind::UnexpectedEof || kind == IoErrorKind::ConnectionReset ||
              kind == IoErrorKind::BrokenPipe)
      << result.error().debug();
}

TEST(QueryDaemon, PathChecksComeBeforeAnyConnection) {
  const std::string dir = "/tmp/";
  // A filesystem path needs room for its terminating null, so 107 bytes pass the length check and
  // 108 do not.
  EXPECT_EQ(ask(dir + std::string(107 - dir.size(), 'p'), "path_table"),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(ask(dir + std::string(108 - dir.size(), 'p'), "path_table"),
            R"(Custom { kind: InvalidInput, error: "path must be shorter than SUN_LEN" })");
  // The explicit length 8 keeps the null and the b after it; a plain literal would end at the
  // null.
  EXPECT_EQ(ask(std::string("/tmp/a\0b", 8), "path_table"),
            R"(Custom { kind: InvalidInput, error: "paths must not contain interior null bytes" })");
  EXPECT_EQ(ask(std::string(1, '\0') + std::string(108, 'a'), "path_table"),
            R"(Custom { kind: InvalidInput, error: "abstract socket name must be shorter than SUN_LEN" })");
  // An abstract name needs no terminator: its leading null and 107 more bytes fill all 108, so the
  // check passes and the connection itself is refused.
  EXPECT_EQ(ask(std::string(1, '\0') + std::string(107, 'a'), "path_table"),
            R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })");
}

TEST(QueryDaemon, NoDaemonGivesTheSystemError) {
  Runtime rt;
  auto result = rt.block_on(query_daemon("/nonexistent/dvnd.sock", "interface_stats"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "No such file or directory (os error 2)");
}

TEST(QueryDaemon, SilentDaemonKeepsTheCallWaitingUntilAbandoned) {
  test::FakeDaemon daemon(kTool, {"hang"});
  Runtime rt;
  using namespace asio::experimental::awaitable_operators;
  auto body = [&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    // The first to finish cancels the other, and index 1 means the timer won.
    auto winner = co_await (query_daemon(daemon.socket_path(), "announce") || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(rt.block_on(body()));
  EXPECT_EQ(daemon.requests(), std::vector<std::string>{"0000000e81a3676574a8616e6e6f756e6365"});
}

}  // namespace
}  // namespace nimbor::iface
