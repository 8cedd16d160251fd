#include "nimbor/crypto/random.hpp"

#include <gtest/gtest.h>

#include <array>

namespace nimbor::crypto {

TEST(ScriptedRandom, HandsOutScriptThenCounter) {
  const std::array<std::uint8_t, 3> script{9, 8, 7};
  ScriptedRandom random(script);
  std::array<std::uint8_t, 5> out{};
  random.fill(out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 5>{9, 8, 7, 0, 1}));
  EXPECT_EQ(random.drawn(), 5u);
}

// An empty payload (a zero-byte probe) is an empty vector with no storage behind it.
TEST(OsRandom, EmptyViewWithoutStorageIsFilledWithNothing) {
  Bytes empty;
  OsRandom().fill(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace nimbor::crypto
