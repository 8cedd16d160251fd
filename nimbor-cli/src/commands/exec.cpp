#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_exec(Runtime&, cli_command::X) { return not_available("exec"); }

}  // namespace nimbor::cli
