#include "nimbor/cli/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {
// Plain write(2) so an error shows at once and nothing is held in a buffer across lines.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

CommandResult print_raw(std::string_view text) {
  if (const int err = write_all(STDOUT_FILENO, text); err != 0) {
    return unexpected(CommandError::from(iface::IoError::from_errno(err)));
  }
  return {};
}

CommandResult print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  return print_raw(text);
}

void print_error_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace nimbor::cli
