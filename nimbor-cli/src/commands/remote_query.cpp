#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_status_remote(Runtime&, cli_command::Status) { return not_available("status"); }

CommandResult run_path_remote(Runtime&, cli_command::Path) { return not_available("path"); }

CommandResult run_poll(Runtime&, cli_command::Poll) { return not_available("poll"); }

}  // namespace nimbor::cli
