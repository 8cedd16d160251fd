#pragma once
// Runs a program the way a user or a script would, and collects what it printed and how it ended.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbor::e2e {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;                                 // written to standard input, then closed
  std::optional<std::string> argv0;                  // argument 0, when it differs from the program path
  std::map<std::string, std::string> env;            // added to (or replacing in) the environment
  std::string cwd;                                   // working folder, when not the test's
  std::chrono::milliseconds timeout{20000};          // killed after this
  bool stdout_to_dev_full = false;                   // standard output is /dev/full
  bool keep_input_open = false;                      // standard input stays open, giving nothing more, until the end
  std::optional<std::uint64_t> address_space_limit;  // bytes of virtual memory the program may map
  bool unprivileged = false;                         // run as nobody when the tests run as root
};

// The user a run with `unprivileged` has: nobody when the tests run as root, else the tests' own user.
inline constexpr unsigned kNobody = 65534;
unsigned unprivileged_uid();

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// The least address space, in MiB, in which the built binary starts and runs an offline command: the measure
// that tests of bounded memory add their allowance to.
std::uint64_t startup_address_space_mib();

// The built binary and the folder with its short-name links.
std::string dravelin_path();
std::string build_dir();
std::string source_dir();

// Runs build/<name> (dravelin or one of its short-name links).
RunResult run_tool(const std::string& name, const std::vector<std::string>& args, const RunOptions& options = {});
inline RunResult dravelin(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_tool("dravelin", args, options);
}

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace nimbor::e2e
