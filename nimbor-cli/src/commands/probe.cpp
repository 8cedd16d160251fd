#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_probe(Runtime&, cli_command::Probe) { return not_available("probe"); }

}  // namespace nimbor::cli
