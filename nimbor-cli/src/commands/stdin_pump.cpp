#include "commands/stdin_pump.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {
namespace {

void stdin_pump(iface::Sender<Bytes> chunks) {
  Bytes buffer(kStdinChunkSize);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // The end of input and a failed read both end the stream; the loop cannot tell them apart, nor needs to.
    if (n <= 0) return;
    if (!chunks.blocking_send(Bytes(buffer.begin(), buffer.begin() + n))) return;
  }
}

}  // namespace

void start_stdin_pump(iface::Sender<Bytes> chunks) {
  try {
    std::thread(stdin_pump, std::move(chunks)).detach();
  } catch (const std::system_error& error) {
    const std::string line =
        "failed to spawn thread: " + iface::IoError::from_errno(error.code().value()).debug() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(101);
  }
}

}  // namespace nimbor::cli
