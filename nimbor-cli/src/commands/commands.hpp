#pragma once
// One function per command; the dispatch calls them and main turns their result into the exit status.
#include "nimbor/cli/error.hpp"
#include "nimbor/cli/records.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

using iface::Runtime;

// Local daemon (daemon.cpp)
CommandResult run_status_local(Runtime& rt, cli_command::Status args);
CommandResult run_path_local(Runtime& rt, cli_command::Path args);
CommandResult run_ctl(Runtime& rt, cli_command::Ctl args);
CommandResult run_publish(Runtime& rt, cli_command::Publish args);

// Route views (route_views.cpp)
CommandResult run_inspect(Runtime& rt, cli_command::Inspect args);
CommandResult run_examine(Runtime& rt, cli_command::Examine args);
CommandResult run_walk(Runtime& rt, cli_command::Walk args);
CommandResult run_peer(Runtime& rt, cli_command::Peer args);

// Node mode
CommandResult run_probe(Runtime& rt, cli_command::Probe args);           // probe.cpp
CommandResult run_status_remote(Runtime& rt, cli_command::Status args);  // remote_query.cpp
CommandResult run_path_remote(Runtime& rt, cli_command::Path args);      // remote_query.cpp
CommandResult run_poll(Runtime& rt, cli_command::Poll args);             // remote_query.cpp
CommandResult run_exec(Runtime& rt, cli_command::X args);                // exec.cpp
CommandResult run_copy_send(Runtime& rt, cli_command::Cp args);          // copy.cpp
CommandResult run_copy_fetch(Runtime& rt, cli_command::Cp args);         // copy.cpp
CommandResult run_copy_listen(Runtime& rt, cli_command::Cp args);        // copy.cpp
CommandResult run_pipe_initiator(Runtime& rt, cli_command::Pipe args);   // pipe.cpp
CommandResult run_pipe_listener(Runtime& rt, cli_command::Pipe args);    // pipe.cpp

// Offline
CommandResult run_id_generate(id_command::Generate args);  // identity.cpp
CommandResult run_id_show(id_command::Show args);          // identity.cpp
CommandResult run_id_hash(id_command::Hash args);          // identity.cpp
CommandResult run_id_sign(id_command::Sign args);          // signature.cpp
CommandResult run_id_validate(id_command::Validate args);  // signature.cpp
CommandResult run_id_encrypt(id_command::Encrypt args);    // encrypted.cpp
CommandResult run_id_decrypt(id_command::Decrypt args);    // encrypted.cpp
CommandResult run_config(cli_command::Config args);        // config.cpp

// The error of a command whose implementation this build does not hold yet.
inline CommandResult not_available(std::string_view name) {
  return text_error(std::string(name) + ": not available in this build");
}

}  // namespace nimbor::cli
