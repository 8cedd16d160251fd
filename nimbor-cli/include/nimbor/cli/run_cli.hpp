#pragma once
#include <string>
#include <variant>
#include <vector>

#include "nimbor/cli/error.hpp"
#include "nimbor/cli/parse.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

// How the main body ended: with the parser's own ending (help, version, a usage error) or the command's result.
using ProgramEnd = std::variant<ParseExit, CommandResult>;

// The main body: rewrite a short program name, parse, run one command.
ProgramEnd run_cli(iface::Runtime& rt, std::vector<std::string> args);

}  // namespace nimbor::cli
