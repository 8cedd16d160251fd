#include "staged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>

namespace nimbor::cli {
namespace {

using iface::IoError;

unexpected<IoError> os_error() {
  return unexpected(IoError::last_os_error());
}

// Gives an unnamed file a name; false with errno set when that fails. A link never replaces an existing entry.
bool link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // Without /proc, the empty-path form, which needs more privilege.
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

Result<StagedFile, IoError> StagedFile::create(const std::string& folder) {
  StagedFile staged;
  // Unnamed, the file cannot outlive the process, whatever ends it.
  staged.fd_ = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (staged.fd() >= 0) return staged;
  if (errno != EOPNOTSUPP && errno != EISDIR) return os_error();
  std::string name = folder + "/.dravelin-XXXXXX";
  const DeferredSignals deferred;
  // mkostemp creates the file with mode 0600, so nobody else can read it while it is being written.
  staged.fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (staged.fd() < 0) return os_error();
  staged.name_ = name;
  staged.removal_.emplace(name);
  return staged;
}

Result<void, IoError> StagedFile::place_new(const std::string& target) {
  if (name_.empty()) {
    if (!link_unnamed(fd(), target)) return os_error();
    return {};
  }
  if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems know no exclusive rename; a hard link does not replace either.
    if (errno != EINVAL || ::link(name_.c_str(), target.c_str()) != 0) return os_error();
    ::unlink(name_.c_str());
  }
  forget_passing_name();
  return {};
}

void StagedFile::forget_passing_name() {
  name_.clear();
  removal_.reset();
}

StagedFile::~StagedFile() {
  if (!name_.empty()) ::unlink(name_.c_str());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})), removal_(std::move(other.removal_)) {
  other.removal_.reset();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this == &other) return *this;
  if (!name_.empty()) ::unlink(name_.c_str());
  fd_ = std::move(other.fd_);
  name_ = std::exchange(other.name_, {});
  removal_.reset();
  if (other.removal_) removal_.emplace(std::move(*other.removal_));
  other.removal_.reset();
  return *this;
}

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

}  // namespace nimbor::cli
