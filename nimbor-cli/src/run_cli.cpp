#include "nimbor/cli/run_cli.hpp"

#include <utility>

#include "dispatch.hpp"
#include "nimbor/cli/parse.hpp"

namespace nimbor::cli {

CommandResult run_cli(iface::Runtime& rt, std::vector<std::string> args) {
  Cli cli = parse_cli(std::move(args));
  return dispatch(rt, std::move(cli));
}

}  // namespace nimbor::cli
