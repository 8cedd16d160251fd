/*
 * Pins the wording and rounding of probe results.
 */
#include "commands/probe_text.hpp"

#include <gtest/gtest.h>

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

TEST(ProbeTextTest, RoundTripTimeSwitchesToSecondsAtOneSecond) {
  EXPECT_EQ(round_trip_text(250ms), "250.000 milliseconds");
  // The unit is chosen before rounding: one nanosecond short of a second stays in milliseconds,
  // though it rounds to 1000.000.
  EXPECT_EQ(round_trip_text(999'999'999ns), "1000.000 milliseconds");
  EXPECT_EQ(round_trip_text(1s), "1.000 seconds");
  EXPECT_EQ(round_trip_text(12'345'600us), "12.346 seconds");
  EXPECT_EQ(round_trip_text(1'234'567ns), "1.235 milliseconds");
  EXPECT_EQ(round_trip_text(0ns), "0.000 milliseconds");
}

TEST(ProbeTextTest, HopsCountTheLastHopAndTakeTheirWord) {
  EXPECT_EQ(proof_hops_text(0), "1 hop");
  EXPECT_EQ(proof_hops_text(1), "2 hops");
  // Adding the last hop to 255 must not wrap at eight bits.
  EXPECT_EQ(proof_hops_text(255), "256 hops");
}

}  // namespace
}  // namespace nimbor::cli
