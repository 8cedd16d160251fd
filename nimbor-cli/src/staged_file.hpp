#pragma once
// A file written where no one sees it until it is complete: unnamed where the file system allows it, otherwise
// under a passing name in its folder (mode 0600) that the signals ending a command remove. A command interrupted
// while it writes leaves nothing under the name the file was meant to have.
#include <sys/types.h>

#include <optional>
#include <string>

#include "files.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"
#include "removal_on_signal.hpp"

namespace nimbor::cli {

class StagedFile {
 public:
  StagedFile() = default;
  // An empty file in `folder`, for reading and writing.
  static Result<StagedFile, iface::IoError> create(const std::string& folder);

  int fd() const { return fd_.get(); }
  // The passing name; empty while the file is unnamed or once it has been placed.
  const std::string& passing_name() const { return name_; }
  // Gives the content the name `target`, never in place of anything there, a symbolic link (dangling or not)
  // included: AlreadyExists then. A named file leaves its passing name.
  Result<void, iface::IoError> place_new(const std::string& target);
  // For a named file moved away from its passing name by other means.
  void forget_passing_name();
  bool close() { return fd_.close(); }

  // A file still under its passing name is removed.
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

 private:
  UniqueFd fd_;
  std::string name_;
  std::optional<RemovalOnSignal> removal_;
};

// The process umask, read without changing it (threads may be creating files meanwhile).
mode_t current_umask();

}  // namespace nimbor::cli
