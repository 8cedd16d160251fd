/*
 * Hands a parsed command line to the function that runs it, by visiting the variant of commands
 * and moving the chosen arguments into that function. Commands with several modes are split here
 * by their flags, and the id family has a second variant of its own. The outermost call turns an
 * out-of-memory exception into an ordinary command error.
 */
#include "dispatch.hpp"

#include <new>
#include <utility>

#include "commands/commands.hpp"
#include "nimbor/gateway/overloaded.hpp"

namespace nimbor::cli {
namespace {

using gateway::overloaded;

// The id commands are called without the runtime. There is no catch-all case, so a new alternative
// in the variant needs its own handler here to compile.
CommandResult dispatch_id(IdCommand command) {
  return std::visit(overloaded{
                        [](id_command::Generate a) { return run_id_generate(std::move(a)); },
                        [](id_command::Show a) { return run_id_show(std::move(a)); },
                        [](id_command::Hash a) { return run_id_hash(std::move(a)); },
                        [](id_command::Sign a) { return run_id_sign(std::move(a)); },
                        [](id_command::Validate a) { return run_id_validate(std::move(a)); },
                        [](id_command::Encrypt a) { return run_id_encrypt(std::move(a)); },
                        [](id_command::Decrypt a) { return run_id_decrypt(std::move(a)); },
                    },
                    std::move(command));
}

CommandResult dispatch_command(iface::Runtime& rt, Cli cli) {
  using namespace cli_command;
  // Each handler reads the flags it branches on before moving the arguments away.
  return std::visit(
      overloaded{
          [&](Status a) { return a.remote ? run_status_remote(rt, std::move(a)) : run_status_local(rt, std::move(a)); },
          [&](Path a) { return a.remote ? run_path_remote(rt, std::move(a)) : run_path_local(rt, std::move(a)); },
          [&](Probe a) { return run_probe(rt, std::move(a)); },
          [&](Cp a) {
            // Listen is tested first, so it wins when fetch is set too; with neither flag the
            // command sends.
            if (a.listen) return run_copy_listen(rt, std::move(a));
            if (a.fetch) return run_copy_fetch(rt, std::move(a));
            return run_copy_send(rt, std::move(a));
          },
          [&](Id a) { return dispatch_id(std::move(a.command)); },
          [&](X a) { return run_exec(rt, std::move(a)); },
          [&](Ctl a) { return run_ctl(rt, std::move(a)); },
          [&](Config a) { return run_config(std::move(a)); },
          [&](Inspect a) { return run_inspect(rt, std::move(a)); },
          [&](Examine a) { return run_examine(rt, std::move(a)); },
          [&](Walk a) { return run_walk(rt, std::move(a)); },
          [&](Peer a) { return run_peer(rt, std::move(a)); },
          [&](Poll a) { return run_poll(rt, std::move(a)); },
          [&](Publish a) { return run_publish(rt, std::move(a)); },
          [&](Pipe a) { return a.listen ? run_pipe_listener(rt, std::move(a)) : run_pipe_initiator(rt, std::move(a)); },
      },
      std::move(cli.command));
}

}  // namespace

CommandResult dispatch(iface::Runtime& rt, Cli cli) {
  // Running out of memory is a command error like any other, not a broken invariant: a command releases what it
  // holds on the way out, and its output files leave no trace.
  try {
    return dispatch_command(rt, std::move(cli));
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc is turned into an error result; other exceptions pass through to the
    // caller.
    return text_error("out of memory");
  }
}

}  // namespace nimbor::cli
