// inspect, examine, walk and peer list against the fake daemon, and without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "../support/fake_daemon.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The daemon's replies, written the way it writes them.
class Body {
 public:
  // MessagePack's short array header keeps the count in the low four bits, so n may be at most 15:
  // array(2) gives 92.
  Body& array(std::size_t n) { return byte(0x90 | n); }
  // The same four-bit limit holds here: map(1) gives 81.
  Body& map(std::size_t n) { return byte(0x80 | n); }
  // Values below 0x80 are their own single byte. Larger ones take the cf form with eight bytes,
  // highest first, even where a shorter form would fit: 1234 becomes cf00000000000004d2.
  Body& uint(std::uint64_t v) {
    if (v < 0x80) return byte(v);
    byte(0xcf);
    for (int shift = 56; shift >= 0; shift -= 8) byte(v >> shift);
    return *this;
  }
  Body& boolean(bool v) { return byte(v ? 0xc3 : 0xc2); }
  // The length takes one byte, so a string may have at most 255 bytes: "eth0" becomes
  // d90465746830.
  Body& str(const std::string& s) {
    byte(0xd9).byte(s.size());
    hex_ += to_hex(s);
    return *this;
  }
  // Laid out like str but marked as raw bytes, so a 16-byte hash starts with c410.
  Body& bin(const std::string& bytes) {
    byte(0xc4).byte(bytes.size());
    hex_ += to_hex(bytes);
    return *this;
  }
  std::string step() const { return "frame:" + hex_; }

 private:
  static std::string to_hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned on purpose: with a signed char, a byte such as 0xab would be
    // negative and index before the digit table.
    for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
  }
  Body& byte(std::uint64_t b) {
    // Only the low eight bits are kept, which lets uint pass the shifted value without masking it
    // first.
    hex_ += to_hex(std::string(1, static_cast<char>(b & 0xff)));
    return *this;
  }
  std::string hex_;
};

// destination and via hold raw bytes, not hex; paths_reply sends them as binary and the expected
// texts spell them with hex_of.
struct Path {
  std::string destination, via;
  std::uint64_t hops;
  std::string interface;
};

// One map entry with key 0 holds the interface list. The six fields of a row are name, kind, MTU,
// received bytes, sent bytes and whether it is up, in the order the tool must read them.
std::string interfaces_reply() {
  Body body;
  body.map(1).uint(0).array(2);
  body.array(6).str("eth0").str("TCPClient").uint(8192).uint(1234).uint(5678).boolean(true);
  body.array(6).str("spare").str("UDP").uint(500).uint(0).uint(0).boolean(false);
  return body.step();
}

// Key 1 marks a path table, where interfaces_reply uses 0. An empty vector still gives a full
// reply, 810190.
std::string paths_reply(const std::vector<Path>& paths) {
  Body body;
  body.map(1).uint(1).array(paths.size());
  for (const auto& p : paths) body.array(4).bin(p.destination).bin(p.via).uint(p.hops).str(p.interface);
  return body.step();
}

std::string hash_bytes(char fill) {
  return std::string(16, fill);
}
// Gives the printed form of hash_bytes(fill): '\xab' becomes "ab" sixteen times, 32 digits in all.
std::string hex_of(char fill) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto c = static_cast<unsigned char>(fill);
  std::string pair{kDigits[c >> 4], kDigits[c & 15]};
  std::string out;
  for (int i = 0; i < 16; ++i) out += pair;
  return out;
}

const std::string kFakeDaemon = build_dir() + "/tests/tools/fake-dvnd";
// The directory does not exist, so connecting fails at once with error 2 instead of waiting.
const std::string kNoDaemon = "/nonexistent-dravelin-test/dvnd.sock";
// Must stay below kNoDaemon: these constants are built from top to bottom, and this one reads the
// other.
const std::string kNoDaemonText = "no local daemon at " + kNoDaemon + " (No such file or directory (os error 2))";

TEST(InspectTest, InterfacesWithTheirPathsThenTheOthers) {
  // Replies are listed in the order inspect asks for them, interfaces before paths. The first path
  // names eth0 and is printed under it; the second names "gone", which no interface has, so it
  // must land in the closing section.
  test::FakeDaemon daemon(kFakeDaemon,
                          {interfaces_reply(), paths_reply({{hash_bytes('\x11'), hash_bytes('\x22'), 1, "eth0"},
                                                            {hash_bytes('\x33'), hash_bytes('\x44'), 2, "gone"}})});
  const auto result = run_tool("dvnlex", {"--control", daemon.socket_path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "TCPClient [eth0] [up]  MTU 8192\n"
            "    rx 1234 B   tx 5678 B\n"
            "    \u2192 " +
                hex_of('\x11') + "  via " + hex_of('\x22') +
                "  (1 hop)\n"
                "UDP [spare] [down]  MTU 500\n"
                "    rx 0 B   tx 0 B\n"
                "    (no destinations reachable through this interface)\n"
                "other paths (interface not in the stat list):\n"
                "    \u2192 " +
                hex_of('\x33') + "  via " + hex_of('\x44') + "  on gone\n");
}

TEST(InspectTest, FetchErrorsEndItWithNothingPrinted) {
  const auto missing = dravelin({"inspect", "--control", kNoDaemon});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: \"" + kNoDaemonText + "\"\n");
  EXPECT_EQ(missing.out, "");

  // The interface list came, the path table did not: still nothing printed.
  test::FakeDaemon daemon(kFakeDaemon, {interfaces_reply(), "frame:8102920aa0"});
  // The scripted frame reads as a map with key 2 holding the array of 10 and an empty string, a
  // well-formed reply of the wrong kind. The error text shows both values.
  const auto wrong = dravelin({"inspect", "--control", daemon.socket_path()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Error: \"unexpected response from the daemon: Ok { count: 10, detail: \\\"\\\" }\"\n");
  EXPECT_EQ(wrong.out, "");
}

TEST(ExamineTest, ReportsThePathOrThatTheTableIsUnavailable) {
  const std::string hash = hex_of('\xab');
  test::FakeDaemon daemon(kFakeDaemon, {paths_reply({{hash_bytes('\xab'), hash_bytes('\x01'), 3, "eth0"}})});
  // The 0x prefix is accepted on input and absent from the hash printed back.
  const auto known = run_tool("dvnend", {"0x" + hash, "--control", daemon.socket_path()});
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.out, "destination : " + hash +
                           "\nresolved by : literal 32-hex hash\n"
                           "reachability: path known \u2014 3 hops via " +
                           hex_of('\x01') + " on eth0\n");

  const auto missing = dravelin({"examine", hash, "--control", kNoDaemon});
  // Unlike inspect, examine still succeeds without a daemon, because the lines about the
  // destination need no path table.
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "destination : " + hash +
                             "\nresolved by : literal 32-hex hash\n"
                             "reachability: path table unavailable (" +
                             kNoDaemonText + ")\n");
}

TEST(ExamineTest, ANameIsShownInItsDebugForm) {
  const std::string zero = "f9813e64ed13b5d4437159fa973bbaf3";
  const std::pair<std::string, std::string> cases[] = {
      {"copy.receive", "\"copy.receive\""},
      {"e\u0301.x", "\"e\\u{301}.x\""},   // a combining mark joins no character in the form shown
      {"a\u00adb.x", "\"a\\u{ad}b.x\""},  // a soft hyphen is a format character
      {"say\"hi\"\t.x", "\"say\\\"hi\\\"\\t.x\""},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    const auto r = dravelin({"examine", name, "--identity", zero, "--control", kNoDaemon});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newlines at both ends make the match cover the whole line, so extra text after the
    // identity would fail.
    EXPECT_NE(r.out.find("\nresolved by : name " + shown + " under identity " + zero + "\n"), std::string::npos)
        << r.out;
  }
}

TEST(WalkTest, PathLinesWithOrWithoutTheTable) {
  const std::string hash = hex_of('\xcd');
  test::FakeDaemon daemon(kFakeDaemon, {paths_reply({{hash_bytes('\xcd'), hash_bytes('\x02'), 1, "eth0"}})});
  // Swapping the first pair for "CD" shows that capitals are accepted, while the output has the
  // hash in lower case.
  const auto known = run_tool("dvnwalk", {"CD" + hash.substr(2), "--control", daemon.socket_path()});
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.out,
            "dvnwalk: " + hash + "\n  path: 1 hop, next-hop " + hex_of('\x02') +
                " on eth0\n"
                "  note: intermediate-hop node IDs are not enumerable on a source-routed mesh; metrics shown "
                "above.\n");

  const auto missing = dravelin({"walk", hash, "--control", kNoDaemon});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "dvnwalk: " + hash + "\n  path: path table unavailable (" + kNoDaemonText + ")\n");

  // Length is checked before anything is printed, hence the empty stdout here, in contrast to the
  // missing daemon above.
  const auto bad = dravelin({"walk", "xyz", "--control", kNoDaemon});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: \"destination hash must be 32 hex characters, got 3\"\n");
  EXPECT_EQ(bad.out, "");
}

TEST(WalkTest, WithPeerProbesAfterItsLines) {
  const TestPeer peer;
  const auto result = dravelin({"walk", peer.destination(), "--control", kNoDaemon, "--peer", peer.address()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The measured time differs from run to run, so a pattern is used. regex_match must cover the
  // entire output, which also proves that the walk lines come before the probe lines.
  const std::regex expected("dvnwalk: " + peer.destination() + "\n  path: path table unavailable \\([^\n]*\\)\n" +
                            "probe: probing " + peer.destination() + " via " + peer.address() +
                            " \\(16-byte payload\\)\u2026\nprobe: valid reply from " + peer.destination() +
                            "\nprobe: round-trip time [0-9.]+ (milli)?seconds over 1 hop\n");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;

  // This peer never satisfies the probe, so the one-second timeout decides the result. The lines
  // already printed stay on stdout although the status is 1.
  const TestPeer silent({"--no-proof"});
  const auto timed_out =
      dravelin({"walk", silent.destination(), "--control", kNoDaemon, "--peer", silent.address(), "--timeout", "1"});
  EXPECT_EQ(timed_out.status, 1);
  EXPECT_EQ(timed_out.err, "Error: \"probe: timed out after 1s (no reply)\"\n");
  EXPECT_THAT(timed_out.out, StartsWith("dvnwalk: " + silent.destination() + "\n  path: "));
  EXPECT_THAT(timed_out.out, HasSubstr("probe: probing "));
}

TEST(PeerListTest, TableRowsOrTheEmptyLineOrTheFetchError) {
  // The two replies serve the two runs below, first a row and then an empty table. The 8-byte via
  // prints as 16 digits, so 16 spaces must fill the 32-wide column, and 255 checks that hops are
  // aligned to the right.
  test::FakeDaemon daemon(kFakeDaemon,
                          {paths_reply({{hash_bytes('\x10'), std::string(8, '\x20'), 255, "eth0"}}), paths_reply({})});
  const auto rows = run_tool("dvneer", {"list", "--control", daemon.socket_path()});
  ASSERT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "DESTINATION                       VIA                               HOPS  INTERFACE\n" +
                          hex_of('\x10') + "  2020202020202020" + std::string(16, ' ') + "   255  eth0\n");
  const auto empty = dravelin({"peer", "list", "--control", daemon.socket_path()});
  // An empty table is an answer and not a failure, so the status is 0; only the failed fetch below
  // gives 1.
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "dvneer: no peers in the path table\n");

  const auto missing = dravelin({"peer", "list", "--control", kNoDaemon});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: \"" + kNoDaemonText + "\"\n");
}

}  // namespace
}  // namespace nimbor::e2e
