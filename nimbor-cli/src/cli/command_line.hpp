#pragma once
// The whole reading of a command line: the parse against a fresh definition, then the records.
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"
#include "nimbor/cli/records.hpp"

namespace nimbor::cli {

using CommandLineOutcome = std::variant<Cli, ParseExit>;

CommandLineOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace nimbor::cli
