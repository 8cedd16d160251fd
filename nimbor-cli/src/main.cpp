// dravelin: the program's entry. Builds the runtime, runs the main body on this thread and turns its result
// into the exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "nimbor/cli/output.hpp"
#include "nimbor/cli/run_cli.hpp"

namespace {

// Writes to a closed pipe or socket must fail with an error, not end the process.
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  (void)sigpipe_ignored;
  std::vector<std::string> args(argv, argv + argc);
  std::unique_ptr<nimbor::iface::Runtime> runtime;
  try {
    runtime = std::make_unique<nimbor::iface::Runtime>();
  } catch (const std::system_error& e) {
    nimbor::cli::print_error_line(std::string("Failed building the Runtime: ") + e.what());
    return 101;
  }
  auto result = nimbor::cli::run_cli(*runtime, std::move(args));
  runtime.reset();
  if (!result) {
    nimbor::cli::print_error_line("Error: " + result.error().debug_form());
    return 1;
  }
  return 0;
}
