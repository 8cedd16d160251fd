#pragma once
// The end for a state the program holds impossible: a report on standard error and exit status 101.
#include <string_view>

namespace nimbor {

[[noreturn]] void fatal(std::string_view message);

}  // namespace nimbor
