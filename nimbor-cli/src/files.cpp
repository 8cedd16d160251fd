/*
 * Wraps POSIX descriptors and builds blocking reads and writes on them. The loops absorb short
 * transfers and interrupted calls, so a read count below the buffer size means the end of the
 * input. The whole-file read and the digest both stop on that sign. Failed system calls come back
 * as an IoError taken from errno before another call can change it.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nimbor::cli {

using iface::IoError;

UniqueFd::~UniqueFd() {
  // A negative value marks a descriptor that was moved from, closed or never opened.
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then lose its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool UniqueFd::close() {
  const int fd = fd_;
  // Cleared before the call, so the destructor cannot close the same number again, even when this
  // close fails.
  fd_ = -1;
  return ::close(fd) == 0;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::size_t, IoError> read_up_to(int fd, MutableByteView buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<void, IoError> write_all_bytes(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) return unexpected(IoError::custom(iface::IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<InputFile, IoError> InputFile::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  return InputFile(std::move(fd));
}

std::size_t InputFile::size_hint() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::size_t>(info.st_size);
}

Result<Bytes, IoError> read_whole_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return unexpected(file.error());
  // Sized from the file where it has a size, so a large file is read without regrowing the buffer.
  Bytes bytes(std::max<std::size_t>(file->size_hint() + 1, 4096));
  std::size_t got = 0;
  for (;;) {
    const auto n = file->read(MutableByteView(bytes).subspan(got));
    if (!n) return unexpected(n.error());
    got += *n;
    // Room left over means the end was reached. The extra byte in the first size serves this: a
    // 5000-byte file in a 5001-byte buffer ends here without a doubling.
    if (got < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(got);
  return bytes;
}

Result<crypto::Sha256Digest, IoError> sha256_of_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return unexpected(file.error());
  crypto::Sha256 hasher;
  Bytes buffer(std::size_t{1} << 16);
  for (;;) {
    const auto n = file->read(buffer);
    if (!n) return unexpected(n.error());
    hasher.update(ByteView(buffer).first(*n));
    // A file of exactly 65536 bytes fills the first read; the second then returns 0, adds nothing
    // to the digest and ends the loop.
    if (*n < buffer.size()) return hasher.finish();
  }
}

}  // namespace nimbor::cli
