#pragma once
// The files the offline commands write. The bytes are gathered in a temporary file first, unnamed where the file
// system allows it, so that nothing reaches the target before the whole content is there, and an interrupted or
// failed command leaves no partial file behind and keeps the file it would have replaced.
//
// Complete, the temporary takes the target's place, unless replacing would change what writing into the target
// does: the target is written in place when it is not a regular file (a device, a pipe, /dev/stdout), when it is
// the file open as standard output or standard error, when it has other hard links or another owner, and when
// its folder refuses a new file. Symbolic links are followed to the file they lead to.
#include <optional>
#include <string>

#include "files.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"
#include "staged_file.hpp"

namespace nimbor::cli {

enum class FileMode {
  // 0666 less the umask for a new file; a replaced file keeps its permission bits.
  Default,
  // 0600 less the umask, also over an existing file of the user's own: for secret keys.
  OwnerOnly,
};

enum class Replace { Never, Allowed };

class OutputFile {
 public:
  // Prepares the temporary. With Replace::Never an existing target is refused with AlreadyExists.
  static Result<OutputFile, iface::IoError> create(const std::string& path, FileMode mode, Replace replace);

  Result<void, iface::IoError> write(ByteView bytes) { return write_all_bytes(staged_.fd(), bytes); }

  // Puts the content at the target, opening it for writing as a plain write would (a read-only file is refused
  // with the error of that open). Until then the target is untouched.
  Result<void, iface::IoError> commit();

  // Without a commit, the temporary goes and the target stays as it was.
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

 private:
  OutputFile(std::string path, std::string target, FileMode mode, Replace replace)
      : path_(std::move(path)), target_(std::move(target)), mode_(mode), replace_(replace) {}
  Result<void, iface::IoError> stage(const std::string& folder);
  Result<void, iface::IoError> copy_into(UniqueFd target, bool regular, bool own);
  Result<void, iface::IoError> take_place(std::optional<unsigned> replaced_mode);
  Result<void, iface::IoError> replace_existing();
  Result<void, iface::IoError> replace_by_unnamed();

  std::string path_;    // as given
  std::string target_;  // symbolic links followed
  FileMode mode_;
  Replace replace_;
  StagedFile staged_;
  // False where the target must be written in place; the temporary may then be staged in another folder.
  bool may_replace_ = true;
};

// Writes `bytes` to the path through an OutputFile.
Result<void, iface::IoError> write_whole_file(const std::string& path, ByteView bytes, FileMode mode, Replace replace);

}  // namespace nimbor::cli
