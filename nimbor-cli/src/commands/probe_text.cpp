/*
 * Puts a probe's measured time and its proof's hop byte into the words of the result line.
 */
#include "commands/probe_text.hpp"

#include <cstdio>

namespace nimbor::cli {

std::string round_trip_text(iface::Duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  char text[64];
  // The unit is chosen before rounding: 999,999,600 ns still prints as 1000.000 milliseconds.
  if (seconds >= 1.0) {
    std::snprintf(text, sizeof text, "%.3f seconds", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.3f milliseconds", seconds * 1000.0);
  }
  return text;
}

std::string proof_hops_text(std::uint8_t proof_hops) {
  // Held in 32 bits, as 256 would not fit the byte.
  const std::uint32_t travelled = std::uint32_t{proof_hops} + 1;
  return std::to_string(travelled) + (proof_hops == 0 ? " hop" : " hops");
}

}  // namespace nimbor::cli
