#pragma once
// An operating-system style I/O error: an error number, or a kind with a message of its own.
#include <string>
#include <string_view>
#include <system_error>

namespace nimbor::iface {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

std::string_view kind_name(IoErrorKind kind);
IoErrorKind kind_of_errno(int code);

class IoError {
 public:
  static IoError from_errno(int code) { return IoError(code, kind_of_errno(code), {}); }
  static IoError last_os_error();
  static IoError custom(IoErrorKind kind, std::string message) { return IoError(0, kind, std::move(message)); }

  bool is_os() const { return code_ != 0; }
  int code() const { return code_; }
  IoErrorKind kind() const { return kind_; }

  // "No such file or directory (os error 2)", or the custom message.
  std::string display() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" }, or Custom { kind: InvalidData, error: "..." }
  std::string debug() const;

 private:
  IoError(int code, IoErrorKind kind, std::string message) : code_(code), kind_(kind), message_(std::move(message)) {}
  int code_;
  IoErrorKind kind_;
  std::string message_;
};

// An error number of the operating system as that number; any other error as its kind Other with its message.
IoError io_error_from(const std::error_code& error);

}  // namespace nimbor::iface
