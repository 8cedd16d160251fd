// A stranger floods a listener from one connection with compressed channel stream pieces, each expanding to 64 KiB,
// as fast as the listener takes them: an honest copy to the same listener still completes, as no command reads
// channel streams and their pieces are not expanded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "support/background.hpp"
#include "support/copy_listener.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;

TEST(StreamFlood, AnHonestCopyCompletes) {
  TempDir dir;
  CopyListener listener(dir.file("out"));
  TestPeer flooder({"--flood-streams", listener.address(), listener.destination()});
  ASSERT_EQ(flooder.read_line(30s), "flooding");
  std::string content(3'000'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(dir.file("noise.bin"), content);
  const auto sent = send(dir.file("noise.bin"), listener);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(listener.next_line(), "copy: saved 3000000 bytes to " + dir.file("out") + "/noise.bin");
  EXPECT_TRUE(read_file(dir.file("out") + "/noise.bin") == content);
}

}  // namespace
}  // namespace nimbor::e2e
