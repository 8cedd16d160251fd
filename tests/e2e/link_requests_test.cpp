// The link requests (status --remote, path --remote, poll, exec) against the test peer over real TCP: what
// each prints for good replies, every refusal and decode error, the time-outs, and what travels on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "hex.hpp"
#include "nimbor/gateway/identity.hpp"
#include "support/background.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests run the remote commands against a peer process that speaks the real protocol over TCP,
// then compare output, errors and exit status with exact texts. A typical test creates an
// identity, starts a peer with options that script its behaviour, runs one command and reads back
// the line the peer printed for the request. Parameterised suites feed encoded replies and
// time-out situations through the same steps. The identity must exist before the command runs, and
// before the peer where the peer's allow list names its hash. One test takes over 30 seconds, as
// the delay is real.
const std::string kEllipsis = "\u2026";

// An identity file of the user, with its hash as the test peer prints requesters.
struct User {
  // The members are initialised in declaration order before this body runs, so the directory has
  // to be declared ahead of the path built from it. The hash is cut out after the 17 characters of
  // "id: new identity "; if generation printed less than that, substr throws and the test fails at
  // once.
  User() {
    const auto generated = dravelin({"id", "generate", file});
    hash = generated.out.substr(17, 32);
  }
  TempDir dir;
  std::string file = dir.file("user.id");
  std::string hash;
};

// What the peer answers by default. The second interface has no bitrate, so its first line ends
// after the state.
const std::string kStatusLines =
    "  tcp0 [up]  10000000 bps\n    rx 1024 B   tx 2048 B\n  udp1 [down]\n    rx 5 B   tx 6 B\n";
const std::string kPathLines =
    "  00112233445566778899aabbccddeeff  via ffeeddccbbaa99887766554433221100  1 hop  on tcp0\n"
    "  0102030405060708090a0b0c0d0e0f10  via a1a2a3a4a5a6a7a8a9aaabacadaeafb0  3 hops  on udp1\n";

// The request line the peer prints once the engine has let a request through.
std::string request_line(TestPeer& peer) {
  auto line = peer.read_line(5s);
  // A missing line becomes a readable text, so the comparison fails with a clear message instead
  // of reading an empty optional.
  return line.value_or("(no request)");
}

TEST(RemoteQueries, StatusAndPollPrintTheInterfacesOfTheNode) {
  const User user;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"status", "--remote"}, std::vector<std::string>{"poll"}}) {
    // A fresh peer for each command, so the request line read below belongs to this run.
    TestPeer peer;
    std::vector<std::string> args = command;
    // The node comes straight after the command words: it is the value of --remote for status and
    // the positional argument of poll.
    args.insert(args.end(), {peer.node(), "--peer", peer.address(), "--identity", user.file});
    const auto result = dravelin(args);
    ASSERT_EQ(result.status, 0) << result.err;
    // poll prints under the status name too, so one expected text serves both commands.
    EXPECT_EQ(result.out,
              "status: querying " + peer.node() + " via " + peer.address() + kEllipsis + "\n" + kStatusLines);
    EXPECT_EQ(result.err, "");
    // The data 91c2 is an array holding the single value false. The user's hash at the end shows
    // that the link was identified before the request was sent.
    EXPECT_EQ(request_line(peer), "request /status 91c2 " + user.hash) << "identified, with the lone false";
  }
}

TEST(RemoteQueries, PathPrintsTheWholeRemoteTable) {
  const User user;
  TestPeer peer;
  // The destination given does not filter the remote table: both rows are still expected. The
  // control socket does not exist, so the command would fail if it turned to a local daemon.
  const auto result = dravelin({"path", std::string(32, 'e'), "--remote", peer.node(), "--peer", peer.address(),
                                "--identity", user.file, "--control", "/nonexistent"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "path: querying " + peer.node() + " via " + peer.address() + kEllipsis + "\n" + kPathLines);
  // 91a57461626c65 is an array with the one string "table".
  EXPECT_EQ(request_line(peer), "request /path 91a57461626c65 " + user.hash);
}

struct ReplyCase {
  std::string name;
  std::string command;  // status or path
  std::string reply;    // hex of the response data
  std::string out;      // after the opening line
  std::string err;
  // Found by GoogleTest through the argument's type, so a failure shows the case name rather than
  // a dump of the fields.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RemoteReplies, ArePrintedOrReportedAsTheyDecode) {
  const User user;
  const ReplyCase& c = GetParam();
  const std::string path = c.command == "status" ? "/status" : "/path";
  // The option takes the request path and the reply's hex joined by an equals sign; an empty hex
  // part stands for a reply without data.
  TestPeer peer({"--reply", path + "=" + c.reply});
  const auto result = dravelin({c.command, "--remote", peer.node(), "--peer", peer.address(), "--identity", user.file});
  // A reply that cannot be decoded goes to standard error but still ends with status 0. The
  // opening line has been printed by then. exec differs: its decode errors end with status 1.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, c.command + ": querying " + peer.node() + " via " + peer.address() + kEllipsis + "\n" + c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Decode, RemoteReplies,
    ::testing::Values(
        ReplyCase{"status_name_only", "status", "91919191a161", "  a [down]\n    rx 0 B   tx 0 B\n", ""},
        ReplyCase{"status_bitrate_zero", "status",
                  "9191919"
                  "5a161c3000000",
                  "  a [up]  0 bps\n    rx 0 B   tx 0 B\n", ""},
        ReplyCase{"status_first_body_only", "status",
                  "929191"
                  "91a161"
                  "919191a162",
                  "  a [down]\n    rx 0 B   tx 0 B\n", ""},
        ReplyCase{"status_no_bodies", "status", "90", "status: no interfaces reported\n", ""},
        // The node's texts cannot drive the terminal: ESC, newline, DEL and C1 controls show escaped.
        ReplyCase{"status_controls_in_a_name", "status", "91919191af611b5b33316d7265640a7fc29bc3a9",
                  "  a\\u{1b}[31mred\\n\\u{7f}\\u{9b}\u00e9 [down]\n    rx 0 B   tx 0 B\n", ""},
        ReplyCase{"path_controls_in_an_interface", "path", "9194c401aac40001a67463700dc285",
                  "  aa  via   1 hop  on tcp\\r\\u{85}\n", ""},
        ReplyCase{"status_empty_reply", "status", "", "",
                  "status: could not parse status response: IO error while reading marker: failed to fill whole "
                  "buffer\n"},
        ReplyCase{"status_a_map", "status", "80", "",
                  "status: could not parse status response: invalid type: map, expected a sequence\n"},
        ReplyCase{"status_interface_without_name", "status", "91919180", "",
                  "status: could not parse status response: missing field `name`\n"},
        ReplyCase{"status_huge_declared_length", "status", "91dd7fffffff", "",
                  "status: could not parse status response: IO error while reading marker: failed to fill whole "
                  "buffer\n"},
        ReplyCase{"path_hash_only", "path", "9191c401aa", "  aa  via   0 hops  on \n", ""},
        ReplyCase{"path_empty_table", "path", "90", "path: no paths in the remote table\n", ""},
        ReplyCase{"path_empty_reply", "path", "", "",
                  "path: could not parse path response: IO error while reading marker: failed to fill whole buffer\n"},
        ReplyCase{"path_huge_declared_bytes", "path", "9191c6ffffffff", "",
                  "path: could not parse path response: IO error while reading data: unexpected end of file\n"}),
    [](const auto& tc) { return tc.param.name; });

// The remote standard output and standard error go to the matching local streams. The tool's own
// opening line shares standard output with the remote text.
TEST(Exec, WritesTheCommandsOutputsUnchanged) {
  const User user;
  TestPeer peer;
  const auto result =
      dravelin({"exec", peer.destination(), "ls -l", "--peer", peer.address(), "--identity", user.file});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "exec: running \"ls -l\" on " + peer.destination() + " via " + peer.address() + kEllipsis + "\nhello\n");
  EXPECT_EQ(result.err, "warning\n");
  // The request is an array of five: the command as a byte string, c405 and then the five bytes of
  // "ls -l", followed by four nils.
  EXPECT_EQ(request_line(peer), "request command 95c4056c73202d6cc0c0c0c0 " + user.hash);
}

struct ExecCase {
  std::string name;
  std::string reply;
  int status;
  std::string out;  // after the opening line
  std::string err;
  friend void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }
};

class ExecReplies : public ::testing::TestWithParam<ExecCase> {};

// Two 64-bit floats of zero, each a cb marker and eight bytes. They fill the last two of the eight
// elements a result must have.
const std::string kTimes = "cb0000000000000000cb0000000000000000";

TEST_P(ExecReplies, EndAsTheReplySays) {
  const User user;
  TestPeer peer({"--reply", "command=" + GetParam().reply});
  const auto result = dravelin({"exec", peer.destination(), "true", "--peer", peer.address(), "--identity", user.file});
  EXPECT_EQ(result.status, GetParam().status);
  // The opening line is expected even for replies that fail to decode, as it is printed before the
  // answer is known.
  EXPECT_EQ(result.out, "exec: running \"true\" on " + peer.destination() + " via " + peer.address() + kEllipsis +
                            "\n" + GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
}

// The first element tells whether the command ran, and the third is its output. In the first case
// c4026f6b prints "ok" with no line end added, and nil prints nothing. When the flag is false, the
// output byte 61 sent along is not printed. Seven elements are refused rather than filled up with
// defaults, unlike the short status and path replies.
INSTANTIATE_TEST_SUITE_P(
    Decode, ExecReplies,
    ::testing::Values(
        ExecCase{"no_line_end_added", "98c300c4026f6bc0c0c0" + kTimes, 0, "ok", ""},
        ExecCase{"both_nil", "98c3c0c0c0c0c0" + kTimes, 0, "", ""},
        ExecCase{"not_executed", "98c2c0c40161c0c0c0" + kTimes, 1, "",
                 "Error: \"exec: the remote node could not execute the command\"\n"},
        ExecCase{"seven_elements", "97c3c0c0c0c0c0cb0000000000000000", 1, "",
                 "Error: \"exec: could not parse result: invalid length 7, expected a tuple of size 8\"\n"},
        ExecCase{"a_map", "81a130c3", 1, "",
                 "Error: \"exec: could not parse result: invalid type: map, expected a tuple of size 8\"\n"},
        ExecCase{"empty", "", 1, "",
                 "Error: \"exec: could not parse result: IO error while reading marker: failed to fill whole "
                 "buffer\"\n"},
        ExecCase{"huge_declared_output", "98c3c0c6ffffffff", 1, "",
                 "Error: \"exec: could not parse result: IO error while reading data: unexpected end of file\"\n"}),
    [](const auto& tc) { return tc.param.name; });

// A command as long as one request can carry reaches the node; one byte more is refused before anything else.
TEST(Exec, ACommandTooLongForOneFrameIsRefusedAtOnce) {
  const User user;
  TestPeer peer;
  // The longest command that fits. A change to the request's encoding or to the frame limit moves
  // this number, along with the one in the error text below.
  const std::string longest(65'419, 'x');
  const auto fits = dravelin({"exec", peer.destination(), longest, "--peer", peer.address(), "--identity", user.file});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.err, "warning\n");
  // 65,427 is the command plus 8 bytes: one for the array marker, three for the byte string's
  // marker and 16-bit length, and four nils. The peer prints the size of so long a request in
  // place of its hex.
  EXPECT_EQ(request_line(peer), "request command (65427 bytes) " + user.hash);

  // Aimed at a free port instead of the peer: if the tool tried to connect before checking the
  // length, a connection error would appear in place of the size message.
  const std::string refusing = "127.0.0.1:" + std::to_string(free_loopback_port());
  const auto refused =
      dravelin({"exec", peer.destination(), longest + "x", "--peer", refusing, "--identity", user.file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: \"exec: the command is 65420 bytes long; one request carries at most 65419\"\n");
  // Not even the opening line is printed, so the check comes before it.
  EXPECT_EQ(refused.out, "");
}

// A node that takes longer than the engine's own 30 s to answer is still heard while the command waits.
TEST(Exec, AnAnswerLaterThanThirtySecondsCountsWithinTheTimeOut) {
  const User user;
  TestPeer peer({"--reply-delay", "31000"});
  RunOptions long_run;
  // The harness has to outlast the command's own 60 seconds, which in turn outlast the 31-second
  // delay. Otherwise the run would be cut off from outside and prove nothing about the tool.
  long_run.timeout = 90s;
  const auto result = dravelin(
      {"exec", peer.destination(), "sleep 31", "--peer", peer.address(), "--identity", user.file, "--timeout", "60"},
      long_run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nhello\n"));
}

TEST(LinkRequests, ArgumentChecksComeFirstAndInOrder) {
  const User user;
  // These cases must end before a connection is made, so no peer is started, and a wrong order of
  // checks would show up as a connection error.
  const std::string refusing = "127.0.0.1:" + std::to_string(free_loopback_port());
  const std::string node(32, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string bad_hash = "Error: \"destination hash must be 32 hex characters, got 3\"\n";
  const std::string missing_file = "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n";
  // The order is fixed by cases with two faults at once. With both options absent, --peer is the
  // one reported. With a malformed node and an unreadable identity file, as in the poll case, the
  // node is reported.
  const std::vector<Case> cases{
      {{"status", "--remote", node}, "", "Error: \"--peer <host:port> is required with --remote\"\n"},
      {{"status", "--remote", node, "--peer", refusing},
       "",
       "Error: \"--identity <file> is required with --remote\"\n"},
      {{"path", "--remote", node, "--identity", user.file},
       "",
       "Error: \"--peer <host:port> is required with --remote\"\n"},
      {{"path", "--remote", node, "--peer", refusing}, "", "Error: \"--identity <file> is required with --remote\"\n"},
      {{"poll", node}, "", "Error: \"--peer <host:port> is required to poll\"\n"},
      {{"poll", node, "--peer", refusing}, "", "Error: \"--identity <file> is required to poll\"\n"},
      {{"exec", node, "ls"}, "", "Error: \"--peer <host:port> is required for exec\"\n"},
      {{"exec", node, "ls", "--peer", refusing}, "", "Error: \"--identity <file> is required for exec\"\n"},
      // The queries print their opening line before they read the node text and the identity; exec does not.
      {{"status", "--remote", "abc", "--peer", refusing, "--identity", user.file},
       "status: querying abc via " + refusing + kEllipsis + "\n",
       bad_hash},
      {{"poll", "abc", "--peer", refusing, "--identity", "/nonexistent/user.id"},
       "status: querying abc via " + refusing + kEllipsis + "\n",
       bad_hash},
      {{"path", "--remote", node, "--peer", refusing, "--identity", "/nonexistent/user.id"},
       "path: querying " + node + " via " + refusing + kEllipsis + "\n",
       missing_file},
      {{"exec", "abc", "ls", "--peer", refusing, "--identity", user.file}, "", bad_hash},
      {{"exec", node, "ls", "--peer", refusing, "--identity", "/nonexistent/user.id"}, "", missing_file},
  };
  for (const Case& c : cases) {
    const auto result = dravelin(c.args);
    // The last argument tells apart cases that share a command.
    EXPECT_EQ(result.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(LinkRequests, TheNodeTextIsEchoedAsTyped) {
  const User user;
  TestPeer peer;
  // Separators and brackets that other tools print around a hash.
  const std::string& node = peer.node();
  // Builds the hash with three extra characters: for aabbccdd followed by 24 more digits the text
  // is <aabbccdd-...>. The query must succeed, so the separators are ignored when the hash is
  // read, yet the opening line repeats them.
  std::string typed;
  // Room for the hash and the three added characters.
  typed.reserve(node.size() + 3);
  typed += '<';
  typed.append(node.data(), 8);
  typed += '-';
  typed.append(node.data() + 8, node.size() - 8);
  typed += '>';
  const auto result = dravelin({"poll", typed, "--peer", peer.address(), "--identity", user.file});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("status: querying " + typed + " via "));
}

struct TimeOutCase {
  std::string name;
  std::vector<std::string> peer_options;
  std::string timeout;
  friend void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }
};

class LinkRequestTimeOuts : public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(LinkRequestTimeOuts, EndWithTheTimeOutText) {
  const User user;
  std::vector<std::string> options = GetParam().peer_options;
  // The parameters are made when the suite is set up, before an identity exists, so they hold
  // placeholder words that are swapped for hashes here. OTHER becomes 32 fives, which is not the
  // user's hash, so an allow list with it alone leaves the user out.
  for (std::string& option : options) {
    if (option == "OTHER") option = std::string(32, '5');
    if (option == "USER") option = user.hash;
  }
  TestPeer peer(options);
  // The loop variable is a std::string, so the comparison below is by content and not by pointer.
  // Both commands run against the same peer, one after the other.
  for (const std::string command : {"status", "exec"}) {
    const auto result = command == "status" ? dravelin({"status", "--remote", peer.node(), "--peer", peer.address(),
                                                        "--identity", user.file, "--timeout", GetParam().timeout})
                                            : dravelin({"exec", peer.destination(), "ls", "--peer", peer.address(),
                                                        "--identity", user.file, "--timeout", GetParam().timeout});
    EXPECT_EQ(result.status, 1) << command;
    // The time-out is repeated as it was given, so zero reads "after 0s".
    EXPECT_EQ(result.err, "Error: \"link request timed out after " + GetParam().timeout + "s (no response)\"\n");
  }
}

// A peer that stays silent and one that does not allow the user look the same to the caller. The
// late answer comes after 3,000 ms against a limit of one second. With a limit of zero even a peer
// that answers normally is not waited for.
INSTANTIATE_TEST_SUITE_P(Endings, LinkRequestTimeOuts,
                         ::testing::Values(TimeOutCase{"never_answered", {"--no-reply"}, "1"},
                                           TimeOutCase{"not_on_the_allow_list", {"--allow", "OTHER"}, "1"},
                                           TimeOutCase{"answered_too_late", {"--reply-delay", "3000"}, "1"},
                                           TimeOutCase{"timeout_zero", {}, "0"}),
                         [](const auto& tc) { return tc.param.name; });

TEST(LinkRequests, AnAllowedIdentityIsServedAndALateAnswerWithinTheTimeOutCounts) {
  const User user;
  // Repeated --allow options add up: the user is the second entry and must still be served. The
  // delay of 1.2 seconds is longer than the one-second limit used in the time-out cases and well
  // within the 10 seconds given below.
  TestPeer peer({"--allow", std::string(32, '5'), "--allow", user.hash, "--reply-delay", "1200"});
  const auto result =
      dravelin({"poll", peer.node(), "--peer", peer.address(), "--identity", user.file, "--timeout", "10"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "status: querying " + peer.node() + " via " + peer.address() + kEllipsis + "\n" + kStatusLines);
}

// A closed connection has its own message, distinct from the time-out text. The destination can be
// arbitrary, since the peer closes before it matters.
TEST(LinkRequests, APeerThatClosesEndsWithInterfaceClosed) {
  const User user;
  TestPeer closing({"--close-at-once"});
  const auto result =
      dravelin({"exec", std::string(32, 'a'), "ls", "--peer", closing.address(), "--identity", user.file});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: \"interface closed\"\n");
}

// Frames as the recording peer prints them: "frame <hex>".
std::vector<Bytes> recorded_frames(TestPeer& peer) {
  std::vector<Bytes> frames;
  // Reads until 500 ms pass without a line, longer than the 200 ms between ticks, so a normal gap
  // does not end the collection early. Reading also drains the peer: a second call returns just
  // what arrived since.
  while (auto line = peer.read_line(500ms)) {
    // Searching backwards from position 0 is a test for the prefix. Lines of another sort are
    // skipped, and the six characters of the prefix are cut off before decoding.
    if (line->rfind("frame ", 0) == 0) frames.push_back(test::from_hex(line->substr(6)));
  }
  return frames;
}

TEST(LinkRequests, APathRequestForTheTargetGoesOutOnEveryTickUntilTheTimeOut) {
  const User user;
  TestPeer recorder({"--record"});
  const std::string node = "00112233445566778899aabbccddeeff";
  const auto result =
      dravelin({"status", "--remote", node, "--peer", recorder.address(), "--identity", user.file, "--timeout", "1"});
  EXPECT_EQ(result.err, "Error: \"link request timed out after 1s (no response)\"\n");
  const std::vector<Bytes> frames = recorded_frames(recorder);
  // Every 200 ms for one second, the first at once; a loaded machine may lose the last to the deadline.
  EXPECT_GE(frames.size(), 3u);
  // Ticks at 0, 200, 400, 600, 800 and 1,000 ms make six at most, with one more allowed as slack.
  EXPECT_LE(frames.size(), 7u);

  const auto name_hash = gateway::name_hash(gateway::DestinationName("dvntransport", {"remote", "management"}));
  // The node given on the command line is an identity hash. What the request asks for is the
  // destination derived from it and the service name, so the frames are compared with this value
  // and not with the typed text.
  const auto target = gateway::destination_hash(name_hash, *gateway::IdentityHash::from_view(test::from_hex(node)));
  const auto path_request = gateway::path_request_destination_hash();
  std::set<std::string> tags;
  for (const Bytes& frame : frames) {
    // 19 header bytes, made of two leading bytes, a 16-byte destination and the context, then 16
    // bytes of target and a 16-byte tag. The assertion must stay ahead of the reads below, which
    // index up to the end of that layout.
    ASSERT_EQ(frame.size(), 19u + 32u);
    EXPECT_EQ(frame[0], 0x08) << "H1, PLAIN, DATA";
    EXPECT_EQ(frame[1], 0x00) << "no hops";
    EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 18), Bytes(path_request.begin(), path_request.end()));
    EXPECT_EQ(frame[18], 0x00) << "context";
    EXPECT_EQ(Bytes(frame.begin() + 19, frame.begin() + 35), Bytes(target.begin(), target.end()));
    tags.insert(test::hex(ByteView(frame).subspan(35)));
  }
  // A set drops duplicates, so equal sizes mean that no tag was repeated.
  EXPECT_EQ(tags.size(), frames.size()) << "a fresh tag every time";

  // Uses the same recorder, which the first collection has emptied, so frames counted below come
  // from this run. With no time to wait, there may be the immediate first request or none.
  const auto at_once =
      dravelin({"exec", node, "ls", "--peer", recorder.address(), "--identity", user.file, "--timeout", "0"});
  EXPECT_EQ(at_once.err, "Error: \"link request timed out after 0s (no response)\"\n");
  EXPECT_LE(recorded_frames(recorder).size(), 1u);
}

}  // namespace
}  // namespace nimbor::e2e
