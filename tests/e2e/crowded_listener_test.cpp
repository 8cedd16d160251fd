// A copy listener that anyone can reach, and a crowd of strangers at it (tests/tools/crowd): strangers that
// complete thousands of handshakes and leave, that send link requests and never complete one, or that hold
// connections open without a word. An honest copy must still get through.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/background.hpp"
#include "support/copy_listener.hpp"
#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;

// The crowd and the listener each hold a descriptor per connection: more than a shell's usual soft limit.
// Both inherit the limit raised here; what it is now.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

Background crowd(const std::vector<std::string>& args) {
  return Background(build_dir() + "/tests/tools/hostile-peer", args);
}

// The number after `word` on the crowd's next line that starts with it.
std::size_t next_figure(Background& process, const std::string& word, std::chrono::milliseconds bound) {
  const auto line = process.read_line(bound);
  if (!line || !line->starts_with(word + " ")) {
    ADD_FAILURE() << "expected \"" << word << " <count>\", got " << line.value_or("nothing") << "; "
                  << process.error_output();
    return 0;
  }
  return std::stoul(line->substr(word.size() + 1));
}

// An honest copy of a small file, within the bound a user would wait; its own deadline is that bound.
void copy_gets_through(const TempDir& dir, CopyListener& listener, const std::string& name, const char* when) {
  write_file(dir.file(name), "honest data\n");
  const auto start = std::chrono::steady_clock::now();
  const auto sent = send(dir.file(name), listener, {"--timeout", "5"});
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figure ] honest copy %s: status %d in %.2f s\n", when, sent.status, took);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(listener.next_line(), "copy: saved 12 bytes to " + dir.file("out") + "/" + name);
}

struct HandshakeCrowd {
  std::size_t connections;
  std::size_t links;  // each connection tries this many
};

class CrowdedListener : public ::testing::TestWithParam<HandshakeCrowd> {};

// One connection holds at most 64 links, and the links go with the connection that carried their requests:
// strangers who complete every handshake they can and leave take nothing with them that an honest sender needs,
// even when their links filled the whole table.
TEST_P(CrowdedListener, AfterThousandsOfCompletedHandshakesWhoseConnectionsLeftAnHonestCopySucceeds) {
  raise_descriptor_limit();
  const HandshakeCrowd& c = GetParam();
  TempDir dir;
  CopyListener listener(dir.file("out"));
  auto strangers = crowd({"handshakes", listener.address(), listener.destination(), "--connections",
                          std::to_string(c.connections), "--links", std::to_string(c.links)});
  const std::size_t completed = next_figure(strangers, "completed", 90s);
  std::printf("[ figure ] %zu connections trying %zu handshakes each completed %zu\n", c.connections, c.links,
              completed);
  EXPECT_LE(completed, c.connections * 64);
  EXPECT_GT(completed, 0u);
  ASSERT_EQ(strangers.wait(30s), 0);
  copy_gets_through(dir, listener, "after.txt", "after the strangers left");
}

INSTANTIATE_TEST_SUITE_P(Crowds, CrowdedListener, ::testing::Values(HandshakeCrowd{8, 2048}, HandshakeCrowd{256, 64}),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param.connections) + "ConnectionsOf" +
                                  std::to_string(param_info.param.links);
                         });

// Requests that are never completed: each connection holds only its share of the table, and a full table makes
// room by dropping its oldest unfinished handshake, so honest copies go through while the flood goes on. The
// copies begin once the flood has sent more requests than the table holds.
TEST(CrowdedListenerFlood, HonestCopiesSucceedDuringAFloodOfRequestsThatAreNeverCompleted) {
  TempDir dir;
  CopyListener listener(dir.file("out"));
  auto strangers =
      crowd({"requests", listener.address(), listener.destination(), "--connections", "4", "--rate", "1000"});
  ASSERT_EQ(strangers.read_line(20s), "flooding") << strangers.error_output();
  std::size_t sent = 0;
  while (sent <= 16'384) {
    const std::size_t now = next_figure(strangers, "sent", 10s);
    ASSERT_GT(now, sent);
    sent = now;
  }
  std::printf("[ figure ] link requests sent by 4 connections before the copies: %zu\n", sent);
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    copy_gets_through(dir, listener, name, "during the flood");
  }
}

// Connections that never send anything: once all places are taken, a newcomer takes the place of the one whose
// peer has been silent longest and that carries no live link, so the honest sender gets in.
TEST(CrowdedListenerIdle, AnHonestCopySucceedsWhileElevenHundredSilentConnectionsAreHeld) {
  if (raise_descriptor_limit() < 1'200) GTEST_SKIP() << "needs 1,200 descriptors for each process";
  TempDir dir;
  CopyListener listener(dir.file("out"));
  auto strangers = crowd({"idle", listener.address(), "--connections", "1100"});
  ASSERT_EQ(strangers.read_line(60s), "connected 1100") << strangers.error_output();
  copy_gets_through(dir, listener, "past.txt", "with 1,100 silent connections held");
  // The strangers' count of their connections still open: the last they said, once they have gone quiet.
  std::size_t open = next_figure(strangers, "open", 5s);
  while (const auto line = strangers.read_line(1s)) {
    if (line->starts_with("open ")) open = std::stoul(line->substr(5));
  }
  std::printf("[ figure ] of 1,100 silent connections, %zu still open after the copy\n", open);
  EXPECT_LT(open, 1100u);
}

}  // namespace
}  // namespace nimbor::e2e
