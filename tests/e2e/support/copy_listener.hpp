#pragma once
// `copy --listen` running beside a test on a free loopback port, and an honest `copy` to it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/background.hpp"
#include "support/process.hpp"

namespace nimbor::e2e {

class CopyListener {
 public:
  // Saving into `folder`; the two lines it prints first are checked.
  explicit CopyListener(const std::string& folder);

  // "127.0.0.1:port", as --peer takes it.
  const std::string& address() const { return address_; }
  // Its receive destination, in hexadecimal.
  const std::string& destination() const { return destination_; }
  std::optional<std::string> next_line() { return process_.read_line(std::chrono::seconds(20)); }
  std::string errors() { return process_.error_output(); }
  // For signals and for a look at /proc.
  int pid() const { return process_.pid(); }
  int wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }

 private:
  std::string address_;
  Background process_;
  std::string destination_;
};

// `copy FILE DESTINATION --peer ADDRESS` to the listener, with `more` arguments behind.
RunResult send(const std::string& file, const CopyListener& listener, const std::vector<std::string>& more = {});

}  // namespace nimbor::e2e
