// Link addresses as a user types them: an IPv6 literal in brackets, with a zone, works as it does without them.
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

TEST(LinkAddress, ABracketedLiteralWithAZoneReadsAsTheBareOne) {
  // Nothing listens on port 1: each attempt ends with the same connection error, whichever way it is written.
  const std::pair<std::string, std::string> cases[] = {
      {"[fe80::1%1]:1", "fe80::1%1:1"},
      {"[::1%1]:1", "::1%1:1"},
  };
  for (const auto& [bracketed, bare] : cases) {
    SCOPED_TRACE(bracketed);
    const auto with = run_tool("dvning", {"00112233445566778899aabbccddeeff", "--peer", bracketed, "--timeout", "5"});
    const auto without = run_tool("dvning", {"00112233445566778899aabbccddeeff", "--peer", bare, "--timeout", "5"});
    EXPECT_EQ(with.status, 1);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.err.find("lookup"), std::string::npos) << with.err;
  }
}

}  // namespace
}  // namespace nimbor::e2e
