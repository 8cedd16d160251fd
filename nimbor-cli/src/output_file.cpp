/*
 * Splits the work into a preparation that picks the staging folder and a commit that picks between
 * a rename or link and a copy in place. The preparation records in may_replace_ whether the
 * temporary may take the target's name, and the commit examines the path afresh, since the file
 * there may have changed while content was written. A commit that replaces tries to link the new
 * name first and turns to a rename only when that name is taken. Callers create, write, then
 * commit, as write_whole_file does.
 */
#include "output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "nimbor/crypto/random.hpp"

namespace nimbor::cli {
namespace {

using iface::IoError;

unexpected<IoError> os_error() {
  return unexpected(IoError::last_os_error());
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/". Staging beside the target keeps both on one
// file system, which link and rename require.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to `path` lands in: symbolic links followed, also when the last one dangles.
Result<std::string, IoError> final_target(std::string path) {
  // The bound turns a cycle of links into ELOOP instead of an endless loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there yet
      return os_error();
    }
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    // A relative link counts from the folder that holds it: "a/b" pointing to "../c" becomes
    // "a/../c".
    path = link.starts_with('/') ? link : directory_of(path) + "/" + link;
  }
  return unexpected(IoError::from_errno(ELOOP));
}

// Device and inode together identify a file; a descriptor that is closed counts as a different
// file.
bool same_file(const struct stat& a, int fd) {
  struct stat b {};
  return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a new file may take the existing one's place without changing what a write into it would do.
bool replaceable(const struct stat& existing) {
  // A rename swaps only the directory entry: other hard links and open descriptors would stay on
  // the old file, and the new one would belong to this user.
  return S_ISREG(existing.st_mode) && existing.st_nlink <= 1 && existing.st_uid == ::geteuid() &&
         !same_file(existing, STDOUT_FILENO) && !same_file(existing, STDERR_FILENO);
}

// The folder refuses new files, though a file in it may still accept a write.
bool refused_by_folder(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string passing_name(const std::string& folder) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::array<std::uint8_t, 12> draw{};
  crypto::OsRandom().fill(draw);
  std::string name = folder + "/.dravelin-";
  // A byte of 200 gives 200 % 36 = 20, the letter "k".
  for (const auto byte : draw) name += digits[byte % 36];
  return name;
}

}  // namespace

Result<OutputFile, IoError> OutputFile::create(const std::string& path, FileMode mode, Replace replace) {
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && replace == Replace::Never) return unexpected(IoError::from_errno(EEXIST));
  if (!exists || S_ISREG(existing.st_mode)) {
    auto target = final_target(path);
    if (!target) return unexpected(target.error());
    OutputFile out(path, std::move(*target), mode, replace);
    out.may_replace_ = !exists || replaceable(existing);
    auto staged = out.stage(directory_of(out.target_));
    if (staged) return out;
    // An absent target has nothing to write into, so its folder's refusal is final; an existing
    // one falls through to the write in place.
    if (!exists || !refused_by_folder(staged.error().code())) return unexpected(staged.error());
  }
  // Only a write in place will do, and the content waits in the temporary folder.
  OutputFile out(path, path, mode, replace);
  out.may_replace_ = false;
  if (auto staged = out.stage(P_tmpdir); !staged) return unexpected(staged.error());
  return out;
}

Result<void, IoError> OutputFile::stage(const std::string& folder) {
  auto staged = StagedFile::create(folder);
  if (!staged) return unexpected(staged.error());
  staged_ = std::move(*staged);
  return {};
}

Result<void, IoError> OutputFile::commit() {
  // Without O_CREAT or O_TRUNC this open tests write permission and leaves the content alone.
  UniqueFd target(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (target.get() < 0) {
    if (errno != ENOENT) return os_error();
    if (may_replace_) return take_place(std::nullopt);
    // Gone since the start, and the temporary cannot take its place: create it as a plain write would.
    const int exclusive = replace_ == Replace::Never ? O_EXCL : 0;
    target = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | exclusive | O_CLOEXEC | O_NOCTTY,
                             mode_ == FileMode::OwnerOnly ? 0600 : 0666));
    if (target.get() < 0) return os_error();
  }
  struct stat existing {};
  if (::fstat(target.get(), &existing) != 0) return os_error();
  if (replace_ == Replace::Never) return unexpected(IoError::from_errno(EEXIST));
  if (!may_replace_ || !replaceable(existing)) {
    return copy_into(std::move(target), S_ISREG(existing.st_mode), existing.st_uid == ::geteuid());
  }
  target = UniqueFd();
  // Only the permission bits carry over: 04755 becomes 0755.
  return take_place(static_cast<unsigned>(existing.st_mode & 0777));
}

Result<void, IoError> OutputFile::copy_into(UniqueFd target, bool regular, bool own) {
  // The mode is narrowed before the first secret byte is written, and a failure here still leaves
  // the old content intact.
  if (regular && own && mode_ == FileMode::OwnerOnly && ::fchmod(target.get(), 0600 & ~current_umask()) != 0) {
    return os_error();
  }
  // Pipes and devices cannot be truncated, so they just receive the bytes.
  if (regular && ::ftruncate(target.get(), 0) != 0) return os_error();
  Bytes buffer(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    // Reading by explicit offset starts at 0 even though the writes left the descriptor's position
    // at the end.
    const ssize_t n = ::pread(staged_.fd(), buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    if (auto written = write_all_bytes(target.get(), ByteView(buffer).first(static_cast<std::size_t>(n))); !written) {
      return written;
    }
    at += n;
  }
  if (!target.close()) return os_error();
  return {};
}

Result<void, IoError> OutputFile::take_place(std::optional<unsigned> replaced_mode) {
  // With a umask of 022 a new default file gets 0644, while a replaced file's bits are used
  // without the mask.
  const mode_t mask = current_umask();
  const mode_t mode = mode_ == FileMode::OwnerOnly ? 0600 & ~mask
                      : replaced_mode              ? static_cast<mode_t>(*replaced_mode)
                                                   : 0666 & ~mask;
  // Mode and data are settled before the name appears, so nobody can open the target with wider
  // permissions or find it half stored.
  if (::fchmod(staged_.fd(), mode) != 0 || ::fsync(staged_.fd()) != 0) return os_error();
  if (auto placed = staged_.place_new(target_); !placed) {
    // EEXIST also covers a file that appeared after the commit looked; under Replace::Never it
    // stands as the result.
    if (placed.error().code() != EEXIST || replace_ == Replace::Never) return placed;
    if (auto replaced = replace_existing(); !replaced) return replaced;
  }
  if (!staged_.close()) return os_error();
  return {};
}

Result<void, IoError> OutputFile::replace_existing() {
  if (staged_.passing_name().empty()) return replace_by_unnamed();
  if (::rename(staged_.passing_name().c_str(), target_.c_str()) != 0) return os_error();
  staged_.forget_passing_name();
  return {};
}

// No call links a file over an existing name: the unnamed file gets a passing name beside the target first.
Result<void, IoError> OutputFile::replace_by_unnamed() {
  const std::string folder = directory_of(target_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = passing_name(folder);
    std::optional<RemovalOnSignal> removal;
    {
      // Signals wait until the guard exists, so none can strike between the link and its
      // registration and leave the passing name behind.
      const DeferredSignals deferred;
      if (auto linked = staged_.place_new(name); !linked) {
        if (linked.error().code() == EEXIST) continue;
        return linked;
      }
      removal.emplace(name);
    }
    if (::rename(name.c_str(), target_.c_str()) != 0) {
      // The error is saved first because unlink may overwrite errno.
      const auto error = IoError::last_os_error();
      ::unlink(name.c_str());
      return unexpected(error);
    }
    return {};
  }
  return unexpected(IoError::from_errno(EEXIST));
}

Result<void, IoError> write_whole_file(const std::string& path, ByteView bytes, FileMode mode, Replace replace) {
  auto file = OutputFile::create(path, mode, replace);
  if (!file) return unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace nimbor::cli
