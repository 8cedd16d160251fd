#pragma once
// The single door to the command-line parser: the argument vector in, a Cli or the parser's own ending out.
#include <string>
#include <variant>
#include <vector>

#include "nimbor/cli/records.hpp"

namespace nimbor::cli {

// Help, version and usage errors are not failures of the parser but endings of the program: the text to print,
// where, and the exit status, which only main acts on.
struct ParseExit {
  int status;  // 0 for requested help and version, 2 for usage errors
  bool to_stderr;
  std::string text;
};

using CommandLineOutcome = std::variant<Cli, ParseExit>;

// The parse against a fresh definition, then the records.
CommandLineOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace nimbor::cli
