#include <gtest/gtest.h>

#include "support/process.hpp"

namespace nimbor::e2e {

TEST(Program, VersionLine) {
  const auto r = dravelin({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dravelin 0.1.0\n");
}

}  // namespace nimbor::e2e
