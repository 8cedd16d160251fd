#include "files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

namespace nimbor::cli {
namespace {

using iface::IoError;

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to `path` lands in: symbolic links followed, also when the last one dangles.
Result<std::string, IoError> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there yet
      return unexpected(IoError::last_os_error());
    }
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    path = link.starts_with('/') ? link : directory_of(path) + "/" + link;
  }
  return unexpected(IoError::from_errno(ELOOP));
}

// The process umask, read without changing it (threads may be creating files meanwhile).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

Result<void, IoError> write_all(int fd, ByteView bytes) {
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

Result<void, IoError> write_in_place(const std::string& path, ByteView bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (!fd.close()) return unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<Bytes, IoError> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return unexpected(IoError::last_os_error());
  // A regular file's size is known: one byte more lets the end show without the buffer ever growing.
  Bytes bytes(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<void, IoError> write_whole_file(const std::string& path, ByteView bytes, FileMode mode, Replace replace) {
  const auto target = final_target(path);
  if (!target) return unexpected(target.error());
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists && replace == Replace::Never) return unexpected(IoError::from_errno(EEXIST));
  if (exists && !S_ISREG(existing.st_mode)) return write_in_place(*target, bytes);

  const mode_t mask = current_umask();
  mode_t final_mode = 0;
  if (mode == FileMode::OwnerOnly) {
    final_mode = 0600 & ~mask;
  } else {
    final_mode = exists ? (existing.st_mode & 0777) : (0666 & ~mask);
  }

  std::string temp = directory_of(*target) + "/.dravelin-XXXXXX";
  // mkostemp creates the file with mode 0600, so nobody else can read it while it is being written.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return unexpected(IoError::last_os_error());
  const auto fail = [&](IoError error) -> Result<void, IoError> {
    ::unlink(temp.c_str());
    return unexpected(std::move(error));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fchmod(fd.get(), final_mode) != 0 || ::fsync(fd.get()) != 0) return fail(IoError::last_os_error());
  if (!fd.close()) return fail(IoError::last_os_error());
  const unsigned flags = replace == Replace::Never ? RENAME_NOREPLACE : 0;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target->c_str(), flags) != 0) {
    // Some file systems know no exclusive rename; the existence check above then has to do.
    if (errno != EINVAL || flags == 0 || ::rename(temp.c_str(), target->c_str()) != 0) {
      return fail(IoError::last_os_error());
    }
  }
  return {};
}

}  // namespace nimbor::cli
