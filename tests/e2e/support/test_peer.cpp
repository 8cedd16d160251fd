/*
 * Starts the peer on a free port and consumes its output up to "ready", so a constructed object
 * has its announced values filled in and later lines are left for read_line.
 */
#include "support/test_peer.hpp"

#include <stdexcept>

#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

std::vector<std::string> with_port(int port, std::vector<std::string> options) {
  options.insert(options.begin(), {"--port", std::to_string(port)});
  return options;
}

}  // namespace

// Members initialise in declaration order, so port_ is set before address_ and process_ use it.
TestPeer::TestPeer(std::vector<std::string> options)
    : port_(free_loopback_port()),
      address_("127.0.0.1:" + std::to_string(port_)),
      process_(build_dir() + "/tests/tools/mesh-peer", with_port(port_, std::move(options))) {
  using namespace std::chrono_literals;
  for (;;) {
    // The ten seconds apply to each line.
    const auto line = process_.read_line(10s);
    if (!line) throw std::runtime_error("test peer did not start: " + process_.error_output());
    if (line->rfind("destination ", 0) == 0) destination_ = line->substr(12);
    if (line->rfind("node ", 0) == 0) node_ = line->substr(5);
    if (*line == "ready") return;
  }
}

}  // namespace nimbor::e2e
