// status, path, ctl and publish against a fake daemon whose replies are written out in hex here, so the
// expectations do not lean on the program's own encoder.
#include <gtest/gtest.h>

#include "fake_daemon.hpp"
#include "hex.hpp"
#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

// The tests run the command-line tool against a scripted daemon and compare its exit status, its
// two output streams and, in some cases, the request frames it sent. Replies are put together as
// MessagePack hex from literal markers and encoded strings, then handed to against, which starts
// the daemon, runs one command on its socket and collects the outcome. Tests that need several
// connections, a silent daemon or a memory cap create the daemon themselves. The daemon has to
// exist before the tool starts, and its recorded requests are read after the tool has ended.
std::string hex_of(std::string_view text) {
  return test::hex(test::text_bytes(text));
}
// Encodes a MessagePack fixstr: the length sits in the low five bits of the marker, so the text
// may be at most 31 bytes long. "eth0" gives a4 followed by 65746830. A longer text would spill
// into the marker bits and yield a different type.
std::string str(std::string_view text) {
  return test::hex(Bytes{static_cast<std::uint8_t>(0xA0 | text.size())}) + hex_of(text);
}

const std::string kTool = build_dir() + "/tests/tools/fake-dvnd";

// Turns decoded bytes into the string that write_file takes; zero bytes survive because the range
// constructor does not stop at them.
std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// eth0: tcp, MTU 1500, rx 10, tx 20, up; lo: loop, MTU 65535, rx 2^32, tx 0, down.
const std::string kTwoInterfaces = "81" + str("Interfaces") + "92" + "96" + str("eth0") + str("tcp") + "cd05dc0a14c3" +
                                   "96" + str("lo") + str("loop") + "cdffffcf0000000100000000" + "00c2";
// 00..0f via f0..ff, 1 hop, on eth0; a 20-byte destination with an empty next hop, 0 hops; and a daemon
// interface name with a quote, a tab and a non-ASCII letter.
const std::string kThreePaths = "81" + str("Paths") + "93" + "94c410000102030405060708090a0b0c0d0e0f" +
                                "c410f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff01" + str("eth0") + "94c414" +
                                std::string(40, 'a') + "c40000" + str("lo") + "94c40101c4010202" + "a5227809c3a9";
// 90 is an array of no elements, so the reply has the right kind and an empty list, which is not
// the same as an undecodable reply.
const std::string kEmptyInterfaces = "81" + str("Interfaces") + "90";
const std::string kEmptyPaths = "81" + str("Paths") + "90";
// The two elements are the count, 1, and the detail text. The detail is 23 bytes long, within the
// limit of str.
const std::string kOk = "81" + str("Ok") + "92" + "01" + str("announced 1 destination");

// The first four bytes are the big-endian length of what follows: 0x15 is 21, made of the map
// marker, four bytes for "get", one string marker and the 15 letters of interface_stats. The two
// frames below follow the same layout with lengths 16 and 14.
const std::string kInterfaceStatsFrame = "0000001581a3676574af696e746572666163655f7374617473";
const std::string kPathTableFrame = "0000001081a3676574aa706174685f7461626c65";
const std::string kAnnounceFrame = "0000000e81a3676574a8616e6e6f756e6365";

struct Run {
  RunResult result;
  std::vector<std::string> requests;
  std::string socket;
};

// Runs one command against a fake daemon that answers its one connection with `reply`.
Run against(const std::string& reply, std::vector<std::string> args, const std::string& tool = "dravelin") {
  // The reply is passed without a length prefix, unlike the recorded requests, which are compared
  // with theirs included.
  test::FakeDaemon daemon(kTool, {"frame:" + reply});
  // The socket option goes last, so callers can pass a bare command line, even an empty one for a
  // tool that needs no subcommand.
  args.push_back("--control");
  args.push_back(daemon.socket_path());
  Run run{run_tool(tool, args), {}, daemon.socket_path()};
  // Read once the tool has exited, so its request has been sent, and before the daemon goes out of
  // scope at the return. The socket path is kept in the result for tests that expect it in an
  // error text.
  run.requests = daemon.requests();
  return run;
}

TEST(DaemonCommands, StatusPrintsTwoLinesPerInterface) {
  const auto run = against(kTwoInterfaces, {"status"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out,
            "  tcp[eth0] [up]\n    MTU 1500   rx 10 B   tx 20 B\n"
            "  loop[lo] [down]\n    MTU 65535   rx 4294967296 B   tx 0 B\n");
  // Comparing the whole list also proves that exactly one request was made.
  EXPECT_EQ(run.requests, std::vector<std::string>{kInterfaceStatsFrame});
}

// The third entry carries a quote, a tab and a two-byte UTF-8 letter, and the expected text holds
// them unescaped. The first two show the hop wording: 1 gives "1 hop" and 0 gives "0 hops". An
// empty next hop leaves nothing between the spaces after "via".
TEST(DaemonCommands, PathPrintsOneLinePerEntryWithTextAsItArrives) {
  const auto run = against(kThreePaths, {"path"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out,
            "  000102030405060708090a0b0c0d0e0f  via f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff  1 hop  on eth0\n"
            "  " +
                std::string(40, 'a') +
                "  via   0 hops  on lo\n"
                "  01  via 02  2 hops  on \"x\t\xC3\xA9\n");
  EXPECT_EQ(run.requests, std::vector<std::string>{kPathTableFrame});
}

// The interface columns do not follow the wire order: the online flag is last in the reply but
// fourth here, ahead of the two byte counters. An empty next hop stays as an empty column, so the
// later columns keep their place.
TEST(DaemonCommands, CtlTabSeparated) {
  auto run = against(kTwoInterfaces, {"ctl", "interfaces"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "eth0\ttcp\t1500\ttrue\t10\t20\nlo\tloop\t65535\tfalse\t4294967296\t0\n");
  run = against(kThreePaths, {"ctl", "paths"});
  EXPECT_EQ(run.result.out, "000102030405060708090a0b0c0d0e0f\tf0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\t1\teth0\n" +
                                std::string(40, 'a') + "\t\t0\tlo\n01\t02\t2\t\"x\t\xC3\xA9\n");
}

// JSON keeps the wire order of the fields. The flag is accepted both before and after the
// subcommand.
TEST(DaemonCommands, CtlJsonGolden) {
  auto run = against(kTwoInterfaces, {"ctl", "--json", "interfaces"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, R"([
  {
    "name": "eth0",
    "kind": "tcp",
    "mtu": 1500,
    "rxb": 10,
    "txb": 20,
    "online": true
  },
  {
    "name": "lo",
    "kind": "loop",
    "mtu": 65535,
    "rxb": 4294967296,
    "txb": 0,
    "online": false
  }
]
)");
  // Byte strings become arrays of numbers, so 01ff prints as 1 and 255, and an empty one prints as
  // [] on one line. In the interface name the quote and the tab are escaped, while the non-ASCII
  // letter stays as UTF-8.
  run = against("81" + str("Paths") + "91" + "94c40201ffc40001" + "a5227809c3a9", {"ctl", "paths", "--json"});
  EXPECT_EQ(run.result.out,
            "[\n  {\n    \"destination\": [\n      1,\n      255\n    ],\n    \"via\": [],\n"
            "    \"hops\": 1,\n    \"interface\": \"\\\"x\\t\xC3\xA9\"\n  }\n]\n");
}

TEST(DaemonCommands, CtlJsonOfAFullReplyIsWrittenAsItIsProduced) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address space";
#endif
  // A reply of nearly 1 MiB: 100,000 interfaces named "e" of kind "t". Its JSON is about 10 MiB; the whole
  // document's tree would take over 100 MiB.
  constexpr std::size_t kCount = 100000;
  // dd announces an array with a 32-bit length, and 000186a0 is 100,000. With 9 bytes per element
  // and 17 in front, the reply is 900,017 bytes, under the frame limit of 1,048,576.
  std::string reply = test::hex(Bytes{0x81}) + str("Interfaces") + "dd000186a0";
  const std::string element = "96" + str("e") + str("t") + "000000c3";
  std::string expected = "[\n";
  for (std::size_t i = 0; i < kCount; ++i) {
    reply += element;
    // The last element gets a line end without a comma, as the closing bracket follows it.
    expected += std::string("  {\n    \"name\": \"e\",\n    \"kind\": \"t\",\n    \"mtu\": 0,\n    \"rxb\": 0,\n") +
                "    \"txb\": 0,\n    \"online\": true\n  }" + (i + 1 < kCount ? ",\n" : "\n");
  }
  expected += "]\n";
  TempDir dir;
  // The file holds the raw bytes rather than their hex.
  write_file(dir.file("reply"), as_text(test::from_hex(reply)));
  test::FakeDaemon daemon(kTool, {"file:" + dir.file("reply")});
  RunOptions limited;
  // The limit is counted from what the process needs just to start, then shifted from MiB to
  // bytes: a start-up size of 20 would give 68 << 20, or 71,303,168. The 48 MiB of headroom cannot
  // hold the full tree.
  limited.address_space_limit = (startup_address_space_mib() + 48) << 20;
  const auto run = dravelin({"ctl", "--json", "interfaces", "--control", daemon.socket_path()}, limited);
  ASSERT_EQ(run.status, 0) << run.err;
  // A plain truth check keeps a failure from printing two texts of about 10 MiB.
  EXPECT_TRUE(run.out == expected);
}

// The two readable commands say that the list is empty, while the machine-readable forms stay
// parseable: no rows at all for tab-separated output, and an empty array for JSON.
TEST(DaemonCommands, EmptyLists) {
  EXPECT_EQ(against(kEmptyInterfaces, {"status"}).result.out, "status: no interfaces\n");
  EXPECT_EQ(against(kEmptyPaths, {"path"}).result.out, "path: no paths in the table\n");
  const auto tsv = against(kEmptyPaths, {"ctl", "paths"});
  EXPECT_EQ(tsv.result.status, 0);
  EXPECT_EQ(tsv.result.out, "");
  EXPECT_EQ(against(kEmptyPaths, {"ctl", "--json", "paths"}).result.out, "[]\n");
}

TEST(DaemonCommands, PublishPrintsTheDaemonsDetailAndCount) {
  const auto run = against(kOk, {"publish"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "dvnub: announced 1 destination (1 destination(s))\n");
  EXPECT_EQ(run.requests, std::vector<std::string>{kAnnounceFrame});
  // The short name with no arguments does the same as the publish subcommand.
  EXPECT_EQ(against(kOk, {}, "dvnub").result.out, "dvnub: announced 1 destination (1 destination(s))\n");
}

TEST(DaemonCommands, ReplyOfTheWrongKind) {
  // The backslashes are part of the expected text: the error is printed as a quoted string, so
  // quotes within the dumped reply come out escaped.
  const std::string interfaces_debug =
      R"(Interfaces([InterfaceStat { name: \"eth0\", kind: \"tcp\", mtu: 1500, rxb: 10, txb: 20, online: true }, )"
      R"(InterfaceStat { name: \"lo\", kind: \"loop\", mtu: 65535, rxb: 4294967296, txb: 0, online: false }]))";
  struct Case {
    std::string reply;
    std::vector<std::string> args;
    std::string err;
  };
  // The replies decode well but answer another question. ctl and publish include a dump of what
  // arrived, while status and path give just their own name.
  const Case cases[] = {
      {kTwoInterfaces, {"ctl", "paths"}, "Error: \"unexpected response from the daemon: " + interfaces_debug + "\"\n"},
      {kTwoInterfaces, {"path"}, "Error: \"path: unexpected response from the daemon\"\n"},
      {kEmptyPaths, {"status"}, "Error: \"status: unexpected response from the daemon\"\n"},
      {kOk,
       {"ctl", "interfaces"},
       R"(Error: "unexpected response from the daemon: Ok { count: 1, detail: \"announced 1 destination\" }")"
       "\n"},
      {kEmptyPaths, {"publish"}, "Error: \"unexpected response from the daemon: Paths([])\"\n"},
  };
  for (const auto& c : cases) {
    const auto run = against(c.reply, c.args);
    EXPECT_EQ(run.result.status, 1) << c.args[0];
    EXPECT_EQ(run.result.out, "") << c.args[0];
    EXPECT_EQ(run.result.err, c.err);
  }
}

TEST(DaemonCommands, FailedExchangeNamesTheSocketAndTheReason) {
  // 80 is an empty map, which names no reply kind. The failure is reported in the same form as a
  // failed connection, with the decoder's text as the reason.
  const auto undecodable = against("80", {"status"});
  EXPECT_EQ(undecodable.result.err, "Error: \"status: no local daemon at " + undecodable.socket +
                                        " (array had incorrect length, expected 0)\"\n");

  TempDir dir;
  const std::string missing = dir.file("none.sock");
  // A path that exists but is not a socket fails with a refused connection, where a missing path
  // fails with not found.
  const std::string not_a_socket = dir.file("plain");
  write_file(not_a_socket, "x");
  const std::string enoent = "No such file or directory (os error 2)";
  const std::string refused = "Connection refused (os error 111)";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"status", "--control", missing}, "status: no local daemon at " + missing + " (" + enoent + ")"},
      {{"path", "--control", missing}, "path: no local daemon at " + missing + " (" + enoent + ")"},
      {{"ctl", "interfaces", "--control", missing}, "no local daemon at " + missing + " (" + enoent + ")"},
      {{"publish", "--control", missing}, "no local daemon at " + missing + " (" + enoent + ")"},
      {{"ctl", "paths", "--control", not_a_socket}, "no local daemon at " + not_a_socket + " (" + refused + ")"},
  };
  for (const auto& c : cases) {
    const auto result = dravelin(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: \"" + c.err + "\"\n");
  }
}

TEST(DaemonCommands, ReplyCutShortOrTooLarge) {
  // The steps serve successive connections, so the three runs below must stay in this order. The
  // second and third sit on either side of the limit: 1,048,577 bytes is refused and 1,048,576 is
  // accepted, and the padded reply still reads as an empty table.
  test::FakeDaemon daemon(kTool, {"cut:2:00000003810090", "padded:1048577:810090", "padded:1048576:" + kEmptyPaths});
  const auto path = daemon.socket_path();
  EXPECT_EQ(dravelin({"ctl", "paths", "--control", path}).err,
            "Error: \"no local daemon at " + path + " (early eof)\"\n");
  EXPECT_EQ(dravelin({"ctl", "paths", "--control", path}).err,
            "Error: \"no local daemon at " + path + " (control frame too large)\"\n");
  EXPECT_EQ(dravelin({"path", "--control", path}).out, "path: no paths in the table\n");
}

TEST(DaemonCommands, SilentDaemonIsWaitedForWithoutLimit) {
  test::FakeDaemon daemon(kTool, {"hang"});
  RunOptions options;
  // This is the harness's limit, not an option of the tool. Reaching it shows that the tool was
  // still waiting after half a second.
  options.timeout = std::chrono::milliseconds(500);
  const auto result = dravelin({"status", "--control", daemon.socket_path()}, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace nimbor::e2e
