#include "commands/received_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "commands/copy_forms.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/gateway/debug.hpp"
#include "nimbor/iface/io_error.hpp"
#include "staged_file.hpp"

namespace nimbor::cli {

namespace {

using iface::IoError;

// Large files are written through shared mappings, a piece on each core: the page cache then fills where the
// pages are first touched, in parallel, while write() fills it one page after another under the file's lock (four
// times slower here, where fresh pages are costly). Each piece is mapped only while it is written, so that the
// file's pages do not count as the listener's memory beside the data. The blocks are allocated first, so that no
// write to a mapping can find the disk full.
constexpr std::size_t kMappedFrom = std::size_t{8} << 20;
constexpr std::size_t kMappedPiece = std::size_t{2} << 20;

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

// False where the blocks cannot be allocated or a piece cannot be mapped; the plain write then writes the whole
// file again. The size is set only once the blocks are there, so that a file refused its blocks is still empty.
bool write_mapped(int fd, ByteView data, gateway::ParallelRunner& runner) {
  const auto size = static_cast<off_t>(data.size());
  if (data.size() < kMappedFrom || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 || ::ftruncate(fd, size) != 0) {
    return false;
  }
  std::atomic<bool> mapped_all = true;
  runner.run((data.size() + kMappedPiece - 1) / kMappedPiece, [&](std::size_t piece) {
    const std::size_t at = piece * kMappedPiece;
    const std::size_t length = std::min(kMappedPiece, data.size() - at);
    void* const mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(at));
    if (mapped == MAP_FAILED) {
      mapped_all = false;
      return;
    }
    std::memcpy(mapped, data.data() + at, length);
    ::munmap(mapped, length);
  });
  return mapped_all;
}

// The path as printed: the folder as the user typed it, the name that a peer chose with its control characters
// escaped, so that it cannot move the cursor, recolour the terminal or forge a line.
std::string shown_path(const std::string& folder, const std::string& name) {
  return join_save_path(folder, gateway::escape_controls(name));
}

void report_failure(const std::string& shown, const IoError& error) {
  print_error_line("copy: could not save to " + shown + ": " + error.display());
}

}  // namespace

std::string join_save_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.ends_with('/')) return folder + name;
  return folder + "/" + name;
}

bool save_received_file(const std::string& folder, ByteView data, const std::optional<Bytes>& metadata,
                        gateway::ParallelRunner& runner) {
  const std::string name = (metadata ? name_from_metadata(*metadata) : std::nullopt).value_or(kDefaultReceivedName);
  // The content is written where no one sees it and takes its name only once it is whole: a save cut short, by a
  // signal too, leaves nothing under the name.
  auto staged = StagedFile::create(folder.empty() ? "." : folder);
  std::optional<IoError> failure;
  if (!staged) {
    failure = staged.error();
  } else {
    if (!write_mapped(staged->fd(), data, runner)) failure = write_whole(staged->fd(), data);
    if (!failure && ::fchmod(staged->fd(), 0666 & ~current_umask()) != 0) failure = IoError::last_os_error();
  }
  if (failure) {
    report_failure(shown_path(folder, name), *failure);
    return false;
  }
  // Placing never replaces an existing entry, a symbolic link neither (dangling or not), so the file is always
  // new and always inside the folder.
  std::string candidate = name;
  for (std::uint32_t counter = 0;; ++counter) {
    if (counter > 0) candidate = name + "." + std::to_string(counter);
    auto placed = staged->place_new(join_save_path(folder, candidate));
    if (placed) break;
    if (placed.error().code() != EEXIST || counter == kMaxNameCounter) {
      report_failure(shown_path(folder, candidate), placed.error());
      return false;
    }
  }
  if (!staged->close()) {
    const IoError error = IoError::last_os_error();
    ::unlink(join_save_path(folder, candidate).c_str());
    report_failure(shown_path(folder, candidate), error);
    return false;
  }
  // Saved is saved, whether or not the line reaches standard output.
  static_cast<void>(
      print_line("copy: saved " + std::to_string(data.size()) + " bytes to " + shown_path(folder, candidate)));
  return true;
}

}  // namespace nimbor::cli
