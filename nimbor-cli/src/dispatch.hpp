#pragma once
#include "nimbor/cli/error.hpp"
#include "nimbor/cli/records.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

// Runs the one command a parsed command line names.
CommandResult dispatch(iface::Runtime& rt, Cli cli);

}  // namespace nimbor::cli
