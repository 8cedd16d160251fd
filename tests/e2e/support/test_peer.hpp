#pragma once
// The test peer (tests/tools/test-peer) running beside a test on a free loopback port.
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

 private:
  int port_;
  std::string address_;
  Background process_;
  std::string destination_;
};

}  // namespace nimbor::e2e
