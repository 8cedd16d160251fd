// pipe over loopback: an initiator's standard input arrives byte for byte on a listener's standard output, and
// every ending of either side is reported truthfully.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/background.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kLong = 120'000ms;

RunOptions input_of(std::string data) {
  RunOptions options;
  options.input = std::move(data);
  options.timeout = kLong;
  return options;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// A listener whose messages are read as they come and whose standard output goes to a file, or through a
// reader command (`| head -c1`, say) into that file. Its own exit status is reported as a last line.
class Listener {
 public:
  explicit Listener(const TempDir& dir, std::string timeout = "30", std::string reader = "cat")
      : address_("127.0.0.1:" + std::to_string(free_loopback_port())),
        output_(dir.file("received")),
        process_("/bin/bash", {"-c",
                               "exec 3>&1; \"$0\" pipe --listen --bind \"$1\" --timeout \"$2\" 2>&3 | " + reader +
                                   " >\"$3\"; echo \"exit ${PIPESTATUS[0]}\"",
                               dravelin_path(), address_, timeout, output_}) {
    EXPECT_EQ(next_line(), "dvnipe: listening on " + address_);
    const std::string line = next_line();
    const std::string prefix = "dvnipe: pipe destination is ";
    EXPECT_THAT(line, StartsWith(prefix));
    destination_ = line.substr(std::min(line.size(), prefix.size()));
    EXPECT_EQ(destination_.size(), 32u);
  }

  const std::string& address() const { return address_; }
  const std::string& destination() const { return destination_; }
  std::string received() const { return read_file(output_); }
  std::string next_line(std::chrono::milliseconds wait = kLong) { return process_.read_line(wait).value_or("(none)"); }
  std::optional<std::string> line_within(std::chrono::milliseconds wait) { return process_.read_line(wait); }

  // The remaining messages and the exit line, once the listener has ended.
  std::vector<std::string> ending() {
    std::vector<std::string> lines;
    while (auto line = process_.read_line(kLong)) {
      lines.push_back(*line);
      if (line->rfind("exit ", 0) == 0) break;
    }
    process_.wait(kLong);
    return lines;
  }

 private:
  std::string address_;
  std::string output_;
  Background process_;
  std::string destination_;
};

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(identity_, std::string(64, '\x5A')); }

  RunResult initiate(const Listener& listener, const RunOptions& options = input_of(""), std::string timeout = "60") {
    return dravelin(
        {"pipe", listener.destination(), "--peer", listener.address(), "--identity", identity_, "--timeout", timeout},
        options);
  }
  std::string opening(const Listener& listener) const {
    return "dvnipe: opening a pipe to " + listener.destination() + " via " + listener.address() + "\u2026\n";
  }

  TempDir dir;
  std::string identity_ = dir.file("initiator.id");
};

struct StreamCase {
  std::string name;
  std::size_t size;
  friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class PipeStreamTest : public PipeTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(PipeStreamTest, StandardInputArrivesByteForByte) {
  Listener listener(dir);
  const std::string data = random_bytes(GetParam().size, 7);
  const auto sent = initiate(listener, input_of(data));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.err, opening(listener) + "dvnipe: stdin sent, pipe closed\n");
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"dvnipe: pipe closed by peer", "exit 0"}));
  const std::string received = listener.received();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the stream differs";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipeStreamTest,
                         ::testing::Values(StreamCase{"one_byte", 1}, StreamCase{"one_read", 16'384},
                                           StreamCase{"one_read_and_a_byte", 16'385},
                                           StreamCase{"sixty_four_mebibytes", 64u << 20}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(PipeTest, EmptyInputOpensAndClosesTheLinkAndTheListenerStopsWhenIdle) {
  Listener listener(dir, "2");
  const auto sent = initiate(listener);
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.err, opening(listener) + "dvnipe: stdin sent, pipe closed\n");
  // A link closed before any data neither sets the stream nor ends the listener.
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"dvnipe: no pipe data within 2s; stopping", "exit 0"}));
  EXPECT_EQ(listener.received(), "");
}

TEST_F(PipeTest, AListenerWithoutDataStopsAfterItsIdlePeriodOfAtLeastOneSecond) {
  Listener listener(dir, "0");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"dvnipe: no pipe data within 0s; stopping", "exit 0"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

// Only the first link that delivers data is the stream: another initiator's data is not written, its link is
// closed at once so that it does not report success, and its close does not end the listener.
TEST_F(PipeTest, TheStreamIsTheFirstLinkThatDeliversData) {
  Listener listener(dir);
  const std::string go_on = dir.file("go-on");
  const std::string initiator =
      "{ printf first; while [ ! -e \"$5\" ]; do sleep 0.05; done; printf ' and more'; } | \"$0\" pipe \"$1\" --peer "
      "\"$2\" --identity \"$3\" --timeout \"$4\"";
  Background first("/bin/bash", {"-c", initiator, dravelin_path(), listener.destination(), listener.address(),
                                 identity_, "60", go_on});
  for (int i = 0; i < 1200 && listener.received() != "first"; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(listener.received(), "first");

  // Its input stays open, so it is still sending when the listener's close comes back.
  RunOptions held = input_of("intruder");
  held.keep_input_open = true;
  const auto intruder = initiate(listener, held);
  EXPECT_EQ(intruder.status, 1) << intruder.err;
  EXPECT_EQ(intruder.err,
            opening(listener) + "Error: \"dvnipe: the pipe's link closed before all of standard input was sent\"\n");
  EXPECT_EQ(listener.line_within(1500ms), std::nullopt);
  EXPECT_EQ(listener.received(), "first");

  write_file(go_on, "");
  EXPECT_EQ(first.wait(kLong), 0) << first.error_output();
  EXPECT_THAT(first.error_output(), HasSubstr("dvnipe: stdin sent, pipe closed\n"));
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"dvnipe: pipe closed by peer", "exit 0"}));
  EXPECT_EQ(listener.received(), "first and more");
}

// An initiator killed in the middle of its stream takes its connection with it: the listener ends at once with
// an error, rather than waiting for the engine's stale limit on a stream that can never be whole. Another
// initiator's connection that ends leaves the stream alone.
TEST_F(PipeTest, AListenerWhoseSenderVanishesEndsWithAnError) {
  // The output keeps the stream's first 64 KiB; the rest of the flood is read and dropped.
  Listener listener(dir, "30", "{ head -c 65536; cat >/dev/null; }");
  const std::string empty_input = "\"$0\" pipe \"$1\" --peer \"$2\" --identity \"$3\" --timeout 600 </dev/null";
  // Its own deadline lies far beyond the test's, so only the kill ends it.
  const std::string endless_input = "exec \"$0\" pipe \"$1\" --peer \"$2\" --identity \"$3\" --timeout 3600 </dev/zero";
  Background sender("/bin/bash",
                    {"-c", endless_input, dravelin_path(), listener.destination(), listener.address(), identity_});
  for (int i = 0; i < 2400 && listener.received().empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(listener.received().empty());

  const auto passer_by = run_program(
      "/bin/bash", {"-c", empty_input, dravelin_path(), listener.destination(), listener.address(), identity_},
      input_of(""));
  EXPECT_EQ(passer_by.status, 0) << passer_by.err;
  EXPECT_EQ(listener.line_within(500ms), std::nullopt);

  ASSERT_EQ(::kill(sender.pid(), SIGKILL), 0);
  EXPECT_EQ(sender.wait(kLong), 128 + SIGKILL);
  EXPECT_EQ(listener.line_within(10s),
            "Error: \"dvnipe: the connection to the pipe's sender ended before the stream was closed\"");
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"exit 1"}));
  const std::string received = listener.received();
  EXPECT_FALSE(received.empty());
  EXPECT_EQ(received.find_first_not_of('\0'), std::string::npos) << "only the sender's zeros were written";
}

// A stranger floods the listener with stream pieces, which the listener's link sends on to every connection, the
// initiator's too, where they lie unread as the initiator ends: its stream's end still reaches the listener.
TEST_F(PipeTest, AnHonestPipeBesideAStreamFloodEndsCleanlyOnBothSides) {
  Listener listener(dir);
  TestPeer flooder({"--flood-streams", listener.address(), listener.destination()});
  ASSERT_EQ(flooder.read_line(30s), "flooding");
  const std::string data = random_bytes(200'000, 11);
  const auto sent = initiate(listener, input_of(data));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.err, opening(listener) + "dvnipe: stdin sent, pipe closed\n");
  EXPECT_EQ(listener.ending(), (std::vector<std::string>{"dvnipe: pipe closed by peer", "exit 0"}));
  EXPECT_TRUE(listener.received() == data);
}

// The reader takes one byte and goes: the listener's next write fails, and that is its error.
TEST_F(PipeTest, AListenerWhoseReaderGoesEndsWithTheWriteError) {
  Listener listener(dir, "30", "head -c1");
  const auto sent = initiate(listener, input_of(random_bytes(4u << 20, 3)));
  (void)sent;  // whether the initiator got everything out before the listener went is a race
  const auto lines = listener.ending();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Error: Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }", "exit 1"}));
  EXPECT_EQ(listener.received().size(), 1u);
}

struct EndlessCase {
  std::string name;
  std::string producer;  // runs before the initiator, its output the initiator's input; empty: input held open
  friend void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }
};

class PipeEndlessTest : public PipeTest, public ::testing::WithParamInterface<EndlessCase> {};

// Standard input that never ends: the deadline ends the command, even while the pump is blocked in a read that
// will never return, or while data keeps flowing.
TEST_P(PipeEndlessTest, EndsWithTheTimeOut) {
  Listener listener(dir);
  const auto start = std::chrono::steady_clock::now();
  RunResult sent;
  if (GetParam().producer.empty()) {
    RunOptions held = input_of("");
    held.keep_input_open = true;
    sent = initiate(listener, held, "1");
  } else {
    sent = run_program("/bin/bash",
                       {"-c", GetParam().producer + " | \"$0\" pipe \"$1\" --peer \"$2\" --identity \"$3\" --timeout 1",
                        dravelin_path(), listener.destination(), listener.address(), identity_},
                       input_of(""));
  }
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(sent.err, opening(listener) + "Error: \"dvnipe: timed out after 1s (no link or no data)\"\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipeEndlessTest,
                         ::testing::Values(EndlessCase{"silent", ""}, EndlessCase{"flowing", "yes"}),
                         [](const auto& param_info) { return param_info.param.name; });

struct FarSideCase {
  std::string name;
  std::vector<std::string> peer_options;
  std::string error;
  friend void PrintTo(const FarSideCase& c, std::ostream* os) { *os << c.name; }
};

class PipeFarSideTest : public PipeTest, public ::testing::WithParamInterface<FarSideCase> {};

// The far side goes while standard input still has more to give: an error, never the success line.
TEST_P(PipeFarSideTest, GoingBeforeTheEndOfInputIsAnError) {
  const TestPeer peer(GetParam().peer_options);
  RunOptions held = input_of("first");
  held.keep_input_open = true;
  const auto sent = dravelin({"pipe", peer.destination().empty() ? std::string(32, 'a') : peer.destination(), "--peer",
                              peer.address(), "--identity", identity_, "--timeout", "60"},
                             held);
  EXPECT_EQ(sent.status, 1);
  EXPECT_THAT(sent.err, HasSubstr("Error: \"" + GetParam().error + "\"\n"));
  EXPECT_THAT(sent.err, Not(HasSubstr("stdin sent")));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PipeFarSideTest,
    ::testing::Values(FarSideCase{"link_closed",
                                  {"--close-links"},
                                  "dvnipe: the pipe's link closed before all of standard input was sent"},
                      FarSideCase{"connection_closed", {"--close-at-once"}, "interface closed"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(PipeTest, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string hash(32, 'a');
  for (const Case& c : std::vector<Case>{
           {{"pipe"}, "a destination hash is required (or pass --listen)"},
           {{"pipe", hash}, "--peer <host:port> is required to initiate a pipe"},
           {{"pipe", hash, "--peer", "127.0.0.1:1"}, "--identity <file> is required to initiate a pipe"},
           {{"pipe", "--listen"}, "--listen requires --bind <host:port>"},
       }) {
    const auto result = dravelin(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: \"" + c.error + "\"\n");
  }
}

}  // namespace
}  // namespace nimbor::e2e
