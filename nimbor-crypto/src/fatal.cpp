/*
 * Writes one prefixed line to stderr and exits with status 101, running no destructors or atexit
 * handlers.
 */
#include "nimbor/crypto/fatal.hpp"

#include <unistd.h>

#include <string>

namespace nimbor {

void fatal(std::string_view message) {
  std::string line = "dravelin: internal error: ";
  line += message;
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(101);
}

}  // namespace nimbor
