#pragma once
// A program left running beside the test (a test peer, a command whose output is read while it runs), with its
// standard output read line by line as it is written.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nimbor::e2e {

class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args);
  ~Background();  // kills the program, and whatever it started, if they still run
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The next whole line of standard output (without its newline), or nothing when none came in time or the
  // output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the end and returns the exit status (128 + signal); kills the program and what it started after
  // the timeout.
  int wait(std::chrono::milliseconds timeout);
  // The program's process id, for signals and for a look at /proc.
  int pid() const { return pid_; }
  // Everything read from standard error so far, read to the end once the program has ended.
  std::string error_output();

 private:
  void drain_errors(int wait_ms);
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::optional<int> status_;
};

// A loopback TCP port that nothing listened on a moment ago.
int free_loopback_port();

}  // namespace nimbor::e2e
