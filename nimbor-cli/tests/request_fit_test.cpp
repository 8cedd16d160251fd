// The one rule of what a request carries, for each command that sends a text in one: the longest text whose
// packet fits a frame, and the refusal of one byte more.
#include "commands/request_fit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/copy_forms.hpp"
#include "commands/remote_replies.hpp"
#include "nimbor/gateway/request_forms.hpp"
#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::cli {
namespace {

TEST(RequestFit, TheLongestTextIsTheLastWhosePacketFitsOneFrame) {
  const struct {
    const char* what;
    RequestEncoder encode;
    std::size_t longest;
  } cases[] = {
      {"exec: the command", encode_exec_request, 65'419},
      {"copy: the remote path", encode_fetch_request, 65'424},
  };
  for (const auto& c : cases) {
    auto packet_of = [&](std::size_t text) {
      return gateway::request_packet_length(c.encode(std::string(text, 'x')).size());
    };
    const std::size_t longest = longest_request_text(c.encode);
    EXPECT_EQ(longest, c.longest) << c.what;
    EXPECT_LE(packet_of(longest), iface::MAX_FRAME) << c.what;
    EXPECT_GT(packet_of(longest + 1), iface::MAX_FRAME) << c.what;

    EXPECT_EQ(refusal_of_long_request(c.what, std::string(longest, 'y'), c.encode), std::nullopt) << c.what;
    EXPECT_EQ(refusal_of_long_request(c.what, std::string(longest + 1, 'y'), c.encode),
              std::string(c.what) + " is " + std::to_string(longest + 1) + " bytes long; one request carries at most " +
                  std::to_string(longest));
  }
}

}  // namespace
}  // namespace nimbor::cli
