#include "commands/received_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/copy_forms.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {

namespace {

using iface::IoError;

// Every byte, or the error of the write that failed.
std::optional<IoError> write_whole(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::last_os_error();
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void report_failure(const std::string& path, const IoError& error) {
  print_error_line("copy: could not save to " + path + ": " + error.display());
}

}  // namespace

std::string join_save_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.ends_with('/')) return folder + name;
  return folder + "/" + name;
}

bool save_received_file(const std::string& folder, ByteView data, const std::optional<Bytes>& metadata) {
  const std::string name = (metadata ? name_from_metadata(*metadata) : std::nullopt).value_or(kDefaultReceivedName);
  std::string path = join_save_path(folder, name);
  // O_EXCL refuses any existing entry, a symbolic link too (dangling or not), so the file is always new and
  // always inside the folder.
  int fd = -1;
  for (std::uint32_t counter = 0;; ++counter) {
    if (counter > 0) path = join_save_path(folder, name + "." + std::to_string(counter));
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST || counter == kMaxNameCounter) {
      report_failure(path, IoError::last_os_error());
      return false;
    }
  }
  auto failure = write_whole(fd, data);
  if (::close(fd) != 0 && !failure) failure = IoError::last_os_error();
  if (failure) {
    ::unlink(path.c_str());
    report_failure(path, *failure);
    return false;
  }
  // Saved is saved, whether or not the line reaches standard output.
  static_cast<void>(print_line("copy: saved " + std::to_string(data.size()) + " bytes to " + path));
  return true;
}

}  // namespace nimbor::cli
