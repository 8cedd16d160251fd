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
  bool flood = false;          // floods every connection with announces that fail their check, no engine
  bool close_links = false;    // closes every link as soon as data arrives on it
  bool help = false;
};

// The options, or the reason they are not understood.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);

inline constexpr const char* kUsage =
    "usage: mesh-peer --port N [--hops H] [--proof-delay MS] [--no-proof] [--close-at-once] [--flood]\n"
    "                 [--close-links]\n"
    "\n"
    "A mesh node for trying the node-mode commands on one machine: it listens on 127.0.0.1:N, announces one\n"
    "destination every 100 ms and proves the data sent to it. It prints \"destination <hex>\" and then \"ready\"\n"
    "once it listens, and runs until it is stopped.\n"
    "\n"
    "  --port N          the loopback port to listen on (required)\n"
    "  --hops H          its announces arrive as if they had travelled H hops\n"
    "  --proof-delay MS  each proof is written MS milliseconds late\n"
    "  --no-proof        data is received but never proven\n"
    "  --close-at-once   no node: every connection is accepted and closed at once\n"
    "  --flood           no node: every connection gets announces that fail their signature, without end\n"
    "  --close-links     every link is closed as soon as data arrives on it\n"
    "  -h, --help        this text\n"
    "\n"
    "Example: mesh-peer --port 4242 & dravelin probe <hex> --peer 127.0.0.1:4242\n";

}  // namespace nimbor::test_peer
