#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_pipe_initiator(Runtime&, cli_command::Pipe) { return not_available("pipe"); }

CommandResult run_pipe_listener(Runtime&, cli_command::Pipe) { return not_available("pipe"); }

}  // namespace nimbor::cli
