#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_status_local(Runtime&, cli_command::Status) { return not_available("status"); }

CommandResult run_path_local(Runtime&, cli_command::Path) { return not_available("path"); }

CommandResult run_ctl(Runtime&, cli_command::Ctl) { return not_available("ctl"); }

CommandResult run_publish(Runtime&, cli_command::Publish) { return not_available("publish"); }

}  // namespace nimbor::cli
