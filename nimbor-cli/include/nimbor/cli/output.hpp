#pragma once
// Result lines go to standard output one at a time and are flushed as they are printed, so a reader of a pipe
// sees each line when it happens. A line that cannot be written is an error, never a silent success.
#include <string_view>

#include "nimbor/cli/error.hpp"

namespace nimbor::cli {

// Writes the line and a newline to standard output and flushes.
CommandResult print_line(std::string_view line);
// Writes text to standard output as it stands (no newline added) and flushes.
CommandResult print_raw(std::string_view text);
// Writes all bytes to the descriptor with plain write(2), nothing buffered; 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);
// A warning or progress line on standard error; a failure to write it is ignored.
void print_error_line(std::string_view line);

}  // namespace nimbor::cli
