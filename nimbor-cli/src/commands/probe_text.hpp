#pragma once
// The probe's result texts, apart from the loop so they can be checked on exact values.
#include <cstdint>
#include <string>

#include "nimbor/iface/node/clock.hpp"

namespace nimbor::cli {

// "250.000 milliseconds" below one second, "12.346 seconds" from one second on.
std::string round_trip_text(iface::Duration elapsed);

// The proof's hop count as the hops travelled, with its word: 0 -> "1 hop", 1 -> "2 hops", 255 -> "256 hops".
std::string proof_hops_text(std::uint8_t proof_hops);

}  // namespace nimbor::cli
