/*
 * Matches the arguments against the command definition, then decodes the matches into typed
 * options; a ParseExit from the first step is passed on without decoding.
 */
#include "cli/decode.hpp"
#include "cli/definition.hpp"
#include "cli/parser.hpp"
#include "nimbor/cli/parse.hpp"

namespace nimbor::cli {

CommandLineOutcome parse_command_line(const std::vector<std::string>& args) {
  auto parsed = parse_args(build_cli_command(), args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  auto cli = cli_from_matches(std::get<Matches>(std::move(parsed)));
  if (!cli) return root_usage_error(build_cli_command(), args, cli.error());
  return std::move(*cli);
}

}  // namespace nimbor::cli
