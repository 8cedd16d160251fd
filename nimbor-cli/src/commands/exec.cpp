#include <unistd.h>

#include <string>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/link_request.hpp"
#include "commands/remote_replies.hpp"
#include "commands/request_fit.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {
namespace {

// An absent stream writes nothing and counts as success; a nonzero result from write_all is taken
// as an errno value.
CommandResult write_output(int fd, const std::optional<Bytes>& bytes) {
  if (!bytes) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (const int err = write_all(fd, text); err != 0) {
    return unexpected(CommandError::from(iface::IoError::from_errno(err)));
  }
  return {};
}

// Standard output first, then standard error, each exactly as the remote command wrote it.
CommandResult print_exec_result(ByteView response) {
  // A response that cannot be read is an error before any output. If writing the first stream
  // fails, the second is not attempted.
  auto output = read_exec_result(response);
  if (!output) return text_error(output.error());
  if (auto written = write_output(STDOUT_FILENO, output->out); !written) return written;
  return write_output(STDERR_FILENO, output->err);
}

asio::awaitable<CommandResult> run_exec_request(iface::Runtime& rt, cli_command::X args) {
  auto target = parse_destination_hash(args.destination);
  if (!target) co_return text_error(target.error());
  auto identity = load_identity_file(*args.identity);
  if (!identity) co_return unexpected(identity.error());
  if (auto refusal = refusal_of_long_request("exec: the command", args.command, encode_exec_request)) {
    co_return text_error(std::move(*refusal));
  }
  if (auto printed =
          print_line("exec: running \"" + args.command + "\" on " + args.destination + " via " + *args.peer + "\u2026");
      !printed) {
    co_return printed;
  }
  auto response =
      co_await run_link_request(rt, gateway::DestinationHash(*target), std::move(*args.peer), std::move(*identity),
                                kExecRequestPath, encode_exec_request(args.command), args.timeout);
  if (!response) co_return unexpected(response.error());
  co_return print_exec_result(*response);
}

}  // namespace

CommandResult run_exec(Runtime& rt, cli_command::X args) {
  if (!args.peer) return text_error("--peer <host:port> is required for exec");
  if (!args.identity) return text_error("--identity <file> is required for exec");
  return rt.block_on(run_exec_request(rt, std::move(args)));
}

}  // namespace nimbor::cli
