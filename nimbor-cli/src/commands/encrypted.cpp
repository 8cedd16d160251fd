#include "commands/commands.hpp"

namespace nimbor::cli {

CommandResult run_id_encrypt(id_command::Encrypt) { return not_available("id encrypt"); }

CommandResult run_id_decrypt(id_command::Decrypt) { return not_available("id decrypt"); }

}  // namespace nimbor::cli
