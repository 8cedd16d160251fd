// The command-line parser on arbitrary argument vectors (one argument per line): it never crashes, and every
// outcome is a record, requested help or version on standard output with status 0, or a usage error on
// standard error with status 2.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nimbor/cli/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  const auto outcome = nimbor::cli::parse_command_line(args);
  if (const auto* exit = std::get_if<nimbor::cli::ParseExit>(&outcome)) {
    const bool consistent = (exit->status == 0 && !exit->to_stderr) || (exit->status == 2 && exit->to_stderr);
    if (!consistent || exit->text.empty()) std::abort();
  }
  return 0;
}
