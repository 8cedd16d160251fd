// dravelin: the program's entry. Builds the runtime, runs the main body on this thread and turns its ending
// into the exit status: the one place where the program decides how it ends.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "nimbor/cli/output.hpp"
#include "nimbor/cli/run_cli.hpp"
#include "nimbor/crypto/fatal.hpp"

namespace {

// Writes to a closed pipe or socket must fail with an error, not end the process.
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Freed memory stays with the process to be used again. A transfer takes and frees buffers of megabytes over and
// over on many threads; handing each back to the kernel costs a TLB shootdown on every core the threads run on,
// and taking it again costs fresh pages, both dear in a virtual machine. Buffers of a whole payload (32 MiB and
// more) still come from and go back to the kernel; a listener gives the rest back after each file it saves.
const bool freed_memory_kept = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  (void)sigpipe_ignored;
  (void)freed_memory_kept;
  std::vector<std::string> args(argv, argv + argc);
  std::unique_ptr<nimbor::iface::Runtime> runtime;
  try {
    runtime = std::make_unique<nimbor::iface::Runtime>();
  } catch (const std::system_error& e) {
    nimbor::cli::print_error_line(nimbor::iface::runtime_build_failure(e));
    return 101;
  }
  nimbor::cli::ProgramEnd end;
  try {
    end = nimbor::cli::run_cli(*runtime, std::move(args));
  } catch (const std::exception& e) {
    // Commands report their failures as values; an exception reaching here is a broken invariant.
    nimbor::fatal(e.what());
  }
  runtime.reset();
  if (const auto* exit = std::get_if<nimbor::cli::ParseExit>(&end)) {
    // A failure to write the parser's text leaves the status as it is.
    (void)nimbor::cli::write_all(exit->to_stderr ? STDERR_FILENO : STDOUT_FILENO, exit->text);
    return exit->status;
  }
  const auto& result = std::get<nimbor::cli::CommandResult>(end);
  if (!result) {
    nimbor::cli::print_error_line("Error: " + result.error().debug_form());
    return 1;
  }
  return 0;
}
