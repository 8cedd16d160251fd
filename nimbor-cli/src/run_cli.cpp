#include "nimbor/cli/run_cli.hpp"

#include <span>
#include <utility>

#include "dispatch.hpp"
#include "nimbor/cli/parse.hpp"
#include "short_name.hpp"

namespace nimbor::cli {

CommandResult run_cli(iface::Runtime& rt, std::vector<std::string> args) {
  if (!args.empty()) {
    const std::span<const std::string> rest = std::span<const std::string>(args).subspan(1);
    if (auto rewritten = rewrite_short_name(program_name_from_path(args[0]), rest)) args = std::move(*rewritten);
  }
  Cli cli = parse_cli(std::move(args));
  return dispatch(rt, std::move(cli));
}

}  // namespace nimbor::cli
