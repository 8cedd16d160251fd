#pragma once
// What the hostile peer tells the test: one line on standard output, flushed at once so a reader sees it now.
#include <cstdio>
#include <string>

namespace nimbor::hostile_peer {

inline void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace nimbor::hostile_peer
