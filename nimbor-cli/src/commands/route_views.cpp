/*
 * Runs the inspect, examine, walk and peer commands: each works out the daemon's control socket,
 * fetches records over it and prints the lines that the route view builders make from them.
 * Inspect and peer fail when the daemon cannot be queried. Examine and walk first print the
 * destination they resolved and then report an unavailable path table as an ordinary line, and
 * walk may go on to probe the destination through a peer.
 */
#include <utility>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/probe.hpp"
#include "commands/route_view_lines.hpp"
#include "daemon_access.hpp"
#include "names.hpp"
#include "nimbor/cli/output.hpp"

namespace nimbor::cli {
namespace {

// `walk --peer` probes with a fixed payload, whatever its other options.
constexpr std::size_t kWalkProbeSize = 16;

// Stops at the first line that cannot be printed and returns that error; an empty list succeeds.
CommandResult print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (auto printed = print_line(line); !printed) return printed;
  }
  return {};
}

asio::awaitable<CommandResult> inspect(std::string path) {
  auto interfaces = co_await fetch_interface_stats(path);
  if (!interfaces) co_return unexpected(std::move(interfaces.error()));
  // Both lists are in hand before anything is printed, so a failure of the second query leaves no
  // half-finished view.
  auto table = co_await fetch_path_table(path);
  if (!table) co_return unexpected(std::move(table.error()));
  co_return print_lines(inspect_lines(*interfaces, *table));
}

asio::awaitable<CommandResult> peer_list(std::string path) {
  auto table = co_await fetch_path_table(path);
  if (!table) co_return unexpected(std::move(table.error()));
  co_return print_lines(peer_list_lines(*table));
}

}  // namespace

CommandResult run_inspect(Runtime& rt, cli_command::Inspect args) {
  return rt.block_on(inspect(control_socket_path(std::move(args.control))));
}

CommandResult run_examine(Runtime& rt, cli_command::Examine args) {
  const std::string path = control_socket_path(std::move(args.control));
  auto resolved = resolve_examine_destination(args.spec, args.identity);
  if (!resolved) return unexpected(std::move(resolved.error()));
  if (auto printed = print_lines({"destination : " + to_hex(resolved->hash), "resolved by : " + resolved->resolved_by});
      !printed) {
    return printed;
  }
  auto table = rt.block_on(fetch_path_table(path));
  // The failed query ends up in the text only: the command's result is that of the printing.
  if (!table) return print_line("reachability: path table unavailable (" + table.error().display() + ")");
  return print_line(examine_reachability_line(*table, resolved->hash));
}

CommandResult run_walk(Runtime& rt, cli_command::Walk args) {
  const std::string path = control_socket_path(std::move(args.control));
  auto hash = parse_destination_hash(args.destination);
  if (!hash) return text_error(hash.error());
  if (auto printed = print_line("dvnwalk: " + to_hex(*hash)); !printed) return printed;
  auto table = rt.block_on(fetch_path_table(path));
  auto printed = table ? print_lines(walk_path_lines(*table, *hash))
                       : print_line("  path: path table unavailable (" + table.error().display() + ")");
  // The probe runs even when the table was unavailable or had no path; only a failed print or a
  // missing peer ends the command here.
  if (!printed || !args.peer) return printed;
  return rt.block_on(
      probe_destination(rt, std::move(args.destination), std::move(*args.peer), kWalkProbeSize, args.timeout));
}

CommandResult run_peer(Runtime& rt, cli_command::Peer args) {
  return rt.block_on(peer_list(control_socket_path(std::move(args.control))));
}

}  // namespace nimbor::cli
