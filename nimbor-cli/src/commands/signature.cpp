#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_id_sign(id_command::Sign) { return not_available("id sign"); }

CommandResult run_id_validate(id_command::Validate) { return not_available("id validate"); }

}  // namespace nimbor::cli
