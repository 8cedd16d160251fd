#pragma once
// The test peer (tests/tools/test-peer) running beside a test on a free loopback port.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/background.hpp"

namespace nimbor::e2e {

class TestPeer {
 public:
  // Extra options as the test peer takes them ("--hops", "3", "--no-proof", ...).
  explicit TestPeer(std::vector<std::string> options = {});

  // "127.0.0.1:port", as --peer takes it.
  const std::string& address() const { return address_; }
  // The destination it announces, in hexadecimal; empty with --close-at-once.
  const std::string& destination() const { return destination_; }
  // Its identity hash, the node of its remote-management destination; empty without an engine.
  const std::string& node() const { return node_; }
  // The next line it printed after "ready" (requests it heard, frames it recorded), or nothing in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) { return process_.read_line(timeout); }

 private:
  int port_;
  std::string address_;
  Background process_;
  std::string destination_;
  std::string node_;
};

}  // namespace nimbor::e2e
