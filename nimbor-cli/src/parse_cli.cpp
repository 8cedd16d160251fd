#include <cstdio>
#include <cstdlib>

#include "nimbor/cli/parse.hpp"

namespace nimbor::cli {

// Stand-in until the command definition lands: knows only the version.
Cli parse_cli(std::vector<std::string> args) {
  if (args.size() == 2 && args[1] == "--version") {
    std::puts("dravelin 0.1.0");
    std::exit(0);
  }
  std::fputs("error: command line not understood\n", stderr);
  std::exit(2);
}

}  // namespace nimbor::cli
