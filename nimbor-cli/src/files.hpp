#pragma once
// File reads of the offline commands, whole or a piece at a time; writes are in output_file.hpp.
#include <string>
#include <utility>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/sha256.hpp"
#include "nimbor/iface/io_error.hpp"

namespace nimbor::cli {

// Owns an open file descriptor and closes it when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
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

// Reads until `buffer` is full or the input ends (a read interrupted by a signal is repeated); the number of
// bytes read, fewer than the buffer holds only at the end.
Result<std::size_t, iface::IoError> read_up_to(int fd, MutableByteView buffer);

// Writes every byte (a write interrupted by a signal is repeated; a write that stores nothing is an error).
Result<void, iface::IoError> write_all_bytes(int fd, ByteView bytes);

// A file read from the start in pieces, so that its size never decides how much memory a command needs.
class InputFile {
 public:
  static Result<InputFile, iface::IoError> open(const std::string& path);
  // The next bytes of the file, as many as `buffer` holds; fewer only at the end.
  Result<std::size_t, iface::IoError> read(MutableByteView buffer) { return read_up_to(fd_.get(), buffer); }
  // The size of a regular file, 0 for anything else (a pipe, a device) or when it cannot be told.
  std::size_t size_hint() const;

 private:
  explicit InputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

Result<Bytes, iface::IoError> read_whole_file(const std::string& path);

// The SHA-256 digest of everything the file holds, read a piece at a time.
Result<crypto::Sha256Digest, iface::IoError> sha256_of_file(const std::string& path);

}  // namespace nimbor::cli
