#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_config(cli_command::Config) { return not_available("config"); }

}  // namespace nimbor::cli
