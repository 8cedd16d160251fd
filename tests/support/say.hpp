#pragma once
// What a test tool tells the test that runs it: one line on standard output, flushed at once so a reader sees
// it now.
#include <cstdio>
#include <string>

namespace nimbor::test {

inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace nimbor::test
