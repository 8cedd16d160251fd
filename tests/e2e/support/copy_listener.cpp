#include "support/copy_listener.hpp"

#include <gtest/gtest.h>

namespace nimbor::e2e {

using namespace std::chrono_literals;

CopyListener::CopyListener(const std::string& folder)
    : address_("127.0.0.1:" + std::to_string(free_loopback_port())),
      process_(dravelin_path(), {"copy", "--listen", "--bind", address_, "--save", folder}) {
  const auto listening = process_.read_line(10s);
  EXPECT_EQ(listening, "copy: listening on " + address_ + ", saving to " + folder);
  const auto destination = process_.read_line(10s);
  const std::string prefix = "copy: receive destination is ";
  if (destination && destination->starts_with(prefix)) destination_ = destination->substr(prefix.size());
  EXPECT_EQ(destination_.size(), 32u);
}

RunResult send(const std::string& file, const CopyListener& listener, const std::vector<std::string>& more) {
  std::vector<std::string> args{"copy", file, listener.destination(), "--peer", listener.address()};
  args.insert(args.end(), more.begin(), more.end());
  return dravelin(args);
}

}  // namespace nimbor::e2e
