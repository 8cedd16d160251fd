#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_copy_send(Runtime&, cli_command::Cp) { return not_available("copy"); }

CommandResult run_copy_fetch(Runtime&, cli_command::Cp) { return not_available("copy"); }

CommandResult run_copy_listen(Runtime&, cli_command::Cp) { return not_available("copy"); }

}  // namespace nimbor::cli
