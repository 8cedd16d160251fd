#pragma once
#include <string>
#include <vector>

#include "nimbor/cli/error.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

// The main body: rewrite a short program name, parse, run one command.
CommandResult run_cli(iface::Runtime& rt, std::vector<std::string> args);

}  // namespace nimbor::cli
