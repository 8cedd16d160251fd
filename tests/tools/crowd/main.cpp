// A hostile peer for the tests: a crowd of connections to a listener of this program, each doing what one
// stranger may do to a listener that anyone can reach (completing handshakes, sending link requests that are
// never completed, or holding a connection that sends nothing), so the tests can check that an honest peer is
// still served.
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "crowd.hpp"
#include "hex.hpp"

namespace {

constexpr const char* kUsage =
    "usage: hostile-peer handshakes ADDRESS DESTINATION --connections N --links M\n"
    "       hostile-peer requests ADDRESS DESTINATION --connections N --rate R\n"
    "       hostile-peer idle ADDRESS --connections N\n"
    "\n"
    "ADDRESS is the listener's 127.0.0.1:port, DESTINATION the hash it announces (32 hex digits).\n"
    "  handshakes  each connection opens M links and completes every handshake answered, then all leave;\n"
    "              prints \"completed <count>\"\n"
    "  requests    link requests with fresh keys, R a second over all connections, never completed; prints\n"
    "              \"flooding\", then \"sent <count>\" every second, until killed\n"
    "  idle        connections that send nothing; prints \"connected <count>\", then \"open <count>\" as the\n"
    "              listener closes some, until killed\n";

bool read_count(std::string_view text, std::size_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

// A crowd of a thousand connections needs more descriptors than a shell's usual soft limit.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

struct Command {
  std::string mode;
  std::string address;
  std::optional<nimbor::gateway::DestinationHash> target;
  std::size_t connections = 0;
  std::size_t links = 0;
  std::size_t rate = 0;
};

std::optional<Command> parse(int argc, char** argv) {
  Command command;
  int at = 1;
  if (at < argc) command.mode = argv[at++];
  if (command.mode != "handshakes" && command.mode != "requests" && command.mode != "idle") return std::nullopt;
  if (at < argc) command.address = argv[at++];
  if (command.mode != "idle") {
    if (at >= argc) return std::nullopt;
    try {
      command.target = nimbor::gateway::DestinationHash::from_view(nimbor::test::from_hex(argv[at++]));
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
    if (!command.target) return std::nullopt;
  }
  for (; at + 1 < argc; at += 2) {
    const std::string_view option = argv[at];
    std::size_t* value = option == "--connections" ? &command.connections
                         : option == "--links"     ? &command.links
                         : option == "--rate"      ? &command.rate
                                                   : nullptr;
    if (!value || !read_count(argv[at + 1], *value)) return std::nullopt;
  }
  if (at != argc || command.address.empty() || command.connections == 0) return std::nullopt;
  if ((command.mode == "handshakes" && command.links == 0) || (command.mode == "requests" && command.rate == 0)) {
    return std::nullopt;
  }
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nimbor::hostile_peer;
  std::signal(SIGPIPE, SIG_IGN);
  const auto command = parse(argc, argv);
  if (!command) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  raise_descriptor_limit();
  nimbor::iface::Runtime rt;
  if (command->mode == "handshakes") {
    return rt.block_on(
        complete_handshakes(rt, command->address, *command->target, command->connections, command->links));
  }
  if (command->mode == "requests") {
    return rt.block_on(flood_requests(rt, command->address, *command->target, command->connections, command->rate));
  }
  return rt.block_on(hold_idle(command->address, command->connections));
}
