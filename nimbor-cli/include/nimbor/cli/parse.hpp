#pragma once
// The single door to the command-line parser: a Cli, or the process ends with the parser's output.
#include <string>
#include <vector>

#include "nimbor/cli/records.hpp"

namespace nimbor::cli {

Cli parse_cli(std::vector<std::string> args);

}  // namespace nimbor::cli
