#include <unistd.h>

#include <cstdlib>

#include "cli/command_line.hpp"
#include "cli/decode.hpp"
#include "cli/definition.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/cli/parse.hpp"

namespace nimbor::cli {

CommandLineOutcome parse_command_line(const std::vector<std::string>& args) {
  auto parsed = parse_args(build_cli_command(), args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  auto cli = cli_from_matches(std::get<Matches>(std::move(parsed)));
  if (!cli) return root_usage_error(build_cli_command(), args, cli.error());
  return std::move(*cli);
}

Cli parse_cli(std::vector<std::string> args) {
  auto outcome = parse_command_line(args);
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  const ParseExit& exit = std::get<ParseExit>(outcome);
  // A failure to write the parser's text leaves the status as it is.
  (void)write_all(exit.to_stderr ? STDERR_FILENO : STDOUT_FILENO, exit.text);
  std::exit(exit.status);
}

}  // namespace nimbor::cli
