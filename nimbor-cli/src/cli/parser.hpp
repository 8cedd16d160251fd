#pragma once
// Reads an argument vector against a command definition. Help, version and usage errors are not failures of the
// parser but outcomes: the text to print, where, and the exit status.
#include <string>
#include <variant>
#include <vector>

#include "cli/definition.hpp"
#include "cli/matches.hpp"
#include "nimbor/cli/parse.hpp"

namespace nimbor::cli {

using ParseOutcome = std::variant<Matches, ParseExit>;

// args[0] is the program path (its last component names the program in the texts); the rest are the arguments.
ParseOutcome parse_args(const CommandDef& root, const std::vector<std::string>& args);

// A usage error at the root, as the parser would report it.
ParseExit root_usage_error(const CommandDef& root, const std::vector<std::string>& args, std::string_view message);

}  // namespace nimbor::cli
