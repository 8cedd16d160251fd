#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_inspect(Runtime&, cli_command::Inspect) { return not_available("inspect"); }

CommandResult run_examine(Runtime&, cli_command::Examine) { return not_available("examine"); }

CommandResult run_walk(Runtime&, cli_command::Walk) { return not_available("walk"); }

CommandResult run_peer(Runtime&, cli_command::Peer) { return not_available("peer"); }

}  // namespace nimbor::cli
