#pragma once
// What the test peer is told to be.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbor::test_peer {

struct Options {
  std::uint16_t port = 0;          // listens on 127.0.0.1:port
  std::uint8_t announce_hops = 0;  // the hops byte its announces carry
  std::chrono::milliseconds proof_delay{0};
  bool prove = true;           // answers data with a delivery proof
  bool close_at_once = false;  // accepts and closes every connection, no engine
};

// The options, or the reason they are not understood.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

inline constexpr const char* kUsage =
    "usage: mesh-peer --port N [--hops H] [--proof-delay MS] [--no-proof] [--close-at-once]";

}  // namespace nimbor::test_peer
