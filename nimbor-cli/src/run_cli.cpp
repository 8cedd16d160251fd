/*
 * Expands a short name in argument 0 into its subcommand, parses the resulting line, and returns
 * either the parser's own exit or the outcome of dispatching the decoded command.
 */
#include "nimbor/cli/run_cli.hpp"

#include <span>
#include <utility>

#include "dispatch.hpp"
#include "nimbor/cli/parse.hpp"
#include "short_name.hpp"

namespace nimbor::cli {

ProgramEnd run_cli(iface::Runtime& rt, std::vector<std::string> args) {
  if (!args.empty()) {
    // Skipping argument 0 is valid only because args is not empty here.
    const std::span<const std::string> rest = std::span<const std::string>(args).subspan(1);
    if (auto rewritten = rewrite_short_name(program_name_from_path(args[0]), rest)) args = std::move(*rewritten);
  }
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  return dispatch(rt, std::get<Cli>(std::move(parsed)));
}

}  // namespace nimbor::cli
