#pragma once
// Whole-file reads and writes of the offline commands. A write never leaves a partial file: it goes to a
// temporary file beside the target and is renamed into place only once complete.
#include <string>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {

// Owns an open file descriptor and closes it when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen; false when it fails.
  bool close();

 private:
  int fd_;
};

// Whether the path names something, following symbolic links; a path that cannot be examined counts as absent.
bool path_exists(const std::string& path);

Result<Bytes, iface::IoError> read_whole_file(const std::string& path);

enum class FileMode {
  // 0666 less the umask for a new file; a replaced file keeps its permission bits.
  Default,
  // 0600 less the umask, also over an existing file: for secret keys.
  OwnerOnly,
};

enum class Replace { Never, Allowed };

// Writes `bytes` to the path, through a symbolic link to its target. With Replace::Never an existing target is
// left alone and the error is AlreadyExists. Something that is not a regular file (a device, a FIFO) is
// written in place, as it cannot be replaced.
Result<void, iface::IoError> write_whole_file(const std::string& path, ByteView bytes, FileMode mode, Replace replace);

}  // namespace nimbor::cli
