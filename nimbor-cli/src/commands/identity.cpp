#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_id_generate(id_command::Generate) { return not_available("id generate"); }

CommandResult run_id_show(id_command::Show) { return not_available("id show"); }

CommandResult run_id_hash(id_command::Hash) { return not_available("id hash"); }

}  // namespace nimbor::cli
