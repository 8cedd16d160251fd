// probe against the test peer over real TCP on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/background.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// std::toupper is undefined for negative values other than EOF, so each char passes through
// unsigned char first.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct ReplyCase {
  std::string name;
  std::vector<std::string> peer_options;
  std::string size;
  // One more than the peer's --hops value: 1 gives "2 hops", and a peer without the option gives
  // "1 hop".
  std::string hops_text;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ProbeReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProbeReplyTest, ReportsTheRoundTripAndTheHopsTravelled) {
  const TestPeer peer(GetParam().peer_options);
  const auto result = dravelin({"probe", peer.destination(), "--peer", peer.address(), "--size", GetParam().size});
  ASSERT_EQ(result.status, 0) << result.err;
  // regex_match has to cover the whole output, so exactly these three lines may appear. The time
  // may come in either unit, and the parentheses are escaped because they would otherwise form a
  // group.
  const std::regex expected("probe: probing " + peer.destination() + " via " + peer.address() + " \\(" +
                            GetParam().size + "-byte payload\\)\u2026\n" + "probe: valid reply from " +
                            peer.destination() + "\nprobe: round-trip time [0-9]+\\.[0-9]{3} (milli)?seconds over " +
                            GetParam().hops_text + "\n");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
  EXPECT_EQ(result.err, "");
}

// The last case must give 256, which no longer fits in one byte: a one-byte count would wrap to 0.
INSTANTIATE_TEST_SUITE_P(Hops, ProbeReplyTest,
                         ::testing::Values(ReplyCase{"direct", {}, "16", "1 hop"},
                                           ReplyCase{"one_hop_away", {"--hops", "1"}, "0", "2 hops"},
                                           ReplyCase{"farthest", {"--hops", "255"}, "1000", "256 hops"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(ProbeTest, DestinationIsEchoedAsTypedAndATimeoutBeyondTheClockStillWaits) {
  const TestPeer peer;
  // For a hash of 32 a's this gives a space, 0x, 16 capital A's, a colon and 16 small a's. The
  // probe must reach the same peer and print the text as typed, leading space included.
  const std::string typed = " 0x" + upper(peer.destination().substr(0, 16)) + ":" + peer.destination().substr(16);
  // This is the largest unsigned 64-bit value. Added to a clock reading it would overflow, and a
  // wrapped deadline could end the wait at once.
  const auto result = dravelin({"probe", typed, "--peer", peer.address(), "--timeout", "18446744073709551615"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("probe: probing " + typed + " via "));
  EXPECT_THAT(result.out, HasSubstr("probe: valid reply from " + typed + "\n"));
}

TEST(ProbeTest, NoProofEndsWithTheTimeOutAfterTheGivenSeconds) {
  const TestPeer peer({"--no-proof"});
  const auto start = std::chrono::steady_clock::now();
  const auto result = dravelin({"probe", peer.destination(), "--peer", peer.address(), "--timeout", "1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: \"probe: timed out after 1s (no reply)\"\n");
  EXPECT_THAT(result.out, HasSubstr("probe: probing "));
  // The lower bound shows that the probe really waited its second; the upper one leaves 4 seconds
  // for a slow machine.
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
}

TEST(ProbeTest, TimeoutZeroEndsAtTheFirstWait) {
  // This peer is not told to withhold its proof, so the time-out has to come from the zero.
  const TestPeer peer;
  const auto result = dravelin({"probe", peer.destination(), "--peer", peer.address(), "--timeout", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: \"probe: timed out after 0s (no reply)\"\n");
}

TEST(ProbeTest, LinkEndings) {
  const std::string some_hash(32, 'a');
  // With no listener on the free port the connection is refused. Standard output must stay empty,
  // so the opening line may not be printed before the link is up.
  const auto refused = dravelin({"probe", some_hash, "--peer", "127.0.0.1:" + std::to_string(free_loopback_port())});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })\n");
  EXPECT_EQ(refused.out, "");

  // Here the connection is accepted and then closed, which must be reported as its own error and
  // not as a time-out.
  const TestPeer closing({"--close-at-once"});
  const auto closed = dravelin({"probe", some_hash, "--peer", closing.address()});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "Error: \"interface closed\"\n");
}

// Announces that fail their check, faster than the engine can look at them: the probe still ends at its
// deadline (it used to run for as long as the peer kept sending).
TEST(ProbeTest, AFloodingPeerCannotKeepTheProbePastItsDeadline) {
  const TestPeer flooding({"--flood"});
  const auto start = std::chrono::steady_clock::now();
  RunOptions options;
  // This limit on the whole run lies far beyond the probe's 2 seconds, so a probe that never ends
  // shows up as timed_out and does not hang the suite.
  options.timeout = 60s;
  const auto result =
      dravelin({"probe", flooding.destination(), "--peer", flooding.address(), "--timeout", "2"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: \"probe: timed out after 2s (no reply)\"\n");
  EXPECT_LT(took, 15s);
}

TEST(ProbeTest, ArgumentErrorsComeBeforeAnyLink) {
  // The port refuses, so an error that came after the link start would be the refusal.
  const std::string refusing = "127.0.0.1:" + std::to_string(free_loopback_port());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The hash ending in g has the right length, so it gets past the length check to the digit
  // check. 65424 is the first size too large, and the last size would wrap if anything were added
  // to it before the comparison.
  const std::vector<Case> cases{
      {{"probe", std::string(32, 'a')}, "Error: \"--peer <host:port> is required to probe\"\n"},
      {{"probe", "abc", "--peer", refusing}, "Error: \"destination hash must be 32 hex characters, got 3\"\n"},
      {{"probe", std::string(31, 'a') + "g", "--peer", refusing},
       "Error: \"destination hash is not valid hexadecimal\"\n"},
      {{"probe", std::string(32, 'a'), "--peer", refusing, "--size", "65424"},
       "Error: \"--size 65424 is larger than one packet can carry (at most 65423 bytes)\"\n"},
      {{"probe", std::string(32, 'a'), "--peer", refusing, "--size", "18446744073709551615"},
       "Error: \"--size 18446744073709551615 is larger than one packet can carry (at most 65423 bytes)\"\n"},
  };
  for (const auto& c : cases) {
    const auto result = dravelin(c.args);
    EXPECT_EQ(result.status, 1) << c.args[1];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(ProbeTest, LargestPayloadThatFitsAPacketGetsItsReply) {
  const TestPeer peer;
  // One byte less than the size refused above, so the two tests pin the limit from both sides.
  const auto result = dravelin({"probe", peer.destination(), "--peer", peer.address(), "--size", "65423"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("probe: valid reply from "));
}

TEST(ProbeTest, EachLineIsReadableWhenItIsPrinted) {
  // The proof is held back for 1.5 seconds, which leaves a silent gap after the opening line. Were
  // the lines buffered until the exit, the first read would find nothing within its second.
  const TestPeer peer({"--proof-delay", "1500"});
  Background probe(dravelin_path(), {"probe", peer.destination(), "--peer", peer.address()});
  const auto opening = probe.read_line(1s);
  ASSERT_TRUE(opening.has_value());
  EXPECT_THAT(*opening, HasSubstr("probe: probing "));
  // The reply is still held back by the peer: nothing more has come.
  EXPECT_EQ(probe.read_line(300ms), std::nullopt);
  EXPECT_EQ(probe.read_line(5s), "probe: valid reply from " + peer.destination());
  const auto rtt = probe.read_line(1s);
  ASSERT_TRUE(rtt.has_value());
  // The delay puts the round trip above one second, so the unit must be seconds here.
  EXPECT_TRUE(std::regex_match(*rtt, std::regex("probe: round-trip time [0-9]+\\.[0-9]{3} seconds over 1 hop")))
      << *rtt;
  EXPECT_EQ(probe.wait(5s), 0);
}

TEST(TestPeerTool, HelpSaysHowToUseIt) {
  const auto result = run_program(build_dir() + "/tests/tools/mesh-peer", {"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("usage: mesh-peer --port N"));
  EXPECT_THAT(result.out, HasSubstr("--flood"));
  const auto wrong = run_program(build_dir() + "/tests/tools/mesh-peer", {"--bogus"});
  // Wrong arguments end with 2, which keeps them apart from the 0 of a requested help text.
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, HasSubstr("cannot read argument --bogus"));
}

}  // namespace
}  // namespace nimbor::e2e
