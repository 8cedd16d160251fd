/*
 * Sorts system errors into portable kinds and prints I/O errors in two forms. Errors enter through
 * io_error_from or last_os_error: system numbers go to from_errno, while other categories become a
 * custom error that keeps only their message. kind_of_errno maps a number to a kind, and kind_name
 * maps a kind to its text. display() and debug() branch on is_os(), since one sort is described by
 * its code and the other by its message.
 */
#include "nimbor/iface/io_error.hpp"

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>

#include "nimbor/gateway/debug.hpp"

namespace nimbor::iface {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The names go into debug() output as they are, so changing one changes that text.
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case IoErrorKind::ConnectionReset:
      return "ConnectionReset";
    case IoErrorKind::HostUnreachable:
      return "HostUnreachable";
    case IoErrorKind::NetworkUnreachable:
      return "NetworkUnreachable";
    case IoErrorKind::ConnectionAborted:
      return "ConnectionAborted";
    case IoErrorKind::NotConnected:
      return "NotConnected";
    case IoErrorKind::AddrInUse:
      return "AddrInUse";
    case IoErrorKind::AddrNotAvailable:
      return "AddrNotAvailable";
    case IoErrorKind::NetworkDown:
      return "NetworkDown";
    case IoErrorKind::BrokenPipe:
      return "BrokenPipe";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::NotADirectory:
      return "NotADirectory";
    case IoErrorKind::IsADirectory:
      return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty:
      return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem:
      return "ReadOnlyFilesystem";
    case IoErrorKind::FilesystemLoop:
      return "FilesystemLoop";
    case IoErrorKind::StaleNetworkFileHandle:
      return "StaleNetworkFileHandle";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::StorageFull:
      return "StorageFull";
    case IoErrorKind::NotSeekable:
      return "NotSeekable";
    case IoErrorKind::FilesystemQuotaExceeded:
      return "FilesystemQuotaExceeded";
    case IoErrorKind::FileTooLarge:
      return "FileTooLarge";
    case IoErrorKind::ResourceBusy:
      return "ResourceBusy";
    case IoErrorKind::ExecutableFileBusy:
      return "ExecutableFileBusy";
    case IoErrorKind::Deadlock:
      return "Deadlock";
    case IoErrorKind::CrossesDevices:
      return "CrossesDevices";
    case IoErrorKind::TooManyLinks:
      return "TooManyLinks";
    case IoErrorKind::InvalidFilename:
      return "InvalidFilename";
    case IoErrorKind::ArgumentListTooLong:
      return "ArgumentListTooLong";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::InProgress:
      return "InProgress";
    case IoErrorKind::Other:
      return "Other";
    case IoErrorKind::Uncategorized:
      return "Uncategorized";
  }
  // Reached only by a value that matches no case above, such as an integer cast to the enum;
  // without it such a call would run off the end of the function.
  return "Uncategorized";
}

// Works on the platform's own errno macros, so the numbers may differ between systems while the
// kinds stay the same. A code with no case here, 0 included, becomes Uncategorized.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case E2BIG:
      return IoErrorKind::ArgumentListTooLong;
    case EADDRINUSE:
      return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoErrorKind::AddrNotAvailable;
    case EBUSY:
      return IoErrorKind::ResourceBusy;
    case ECONNABORTED:
      return IoErrorKind::ConnectionAborted;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case EDEADLK:
      return IoErrorKind::Deadlock;
    case EDQUOT:
      return IoErrorKind::FilesystemQuotaExceeded;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EFBIG:
      return IoErrorKind::FileTooLarge;
    case EHOSTUNREACH:
      return IoErrorKind::HostUnreachable;
    case EINTR:
      return IoErrorKind::Interrupted;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case EISDIR:
      return IoErrorKind::IsADirectory;
    case ELOOP:
      return IoErrorKind::FilesystemLoop;
    case ENOENT:
      return IoErrorKind::NotFound;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    case ENOSPC:
      return IoErrorKind::StorageFull;
    case ENOSYS:
      return IoErrorKind::Unsupported;
    case EMLINK:
      return IoErrorKind::TooManyLinks;
    case ENAMETOOLONG:
      return IoErrorKind::InvalidFilename;
    case ENETDOWN:
      return IoErrorKind::NetworkDown;
    case ENETUNREACH:
      return IoErrorKind::NetworkUnreachable;
    case ENOTCONN:
      return IoErrorKind::NotConnected;
    case ENOTDIR:
      return IoErrorKind::NotADirectory;
    case ENOTEMPTY:
      return IoErrorKind::DirectoryNotEmpty;
    case EPIPE:
      return IoErrorKind::BrokenPipe;
    case EROFS:
      return IoErrorKind::ReadOnlyFilesystem;
    case ESPIPE:
      return IoErrorKind::NotSeekable;
    case ESTALE:
      return IoErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case ETXTBSY:
      return IoErrorKind::ExecutableFileBusy;
    case EXDEV:
      return IoErrorKind::CrossesDevices;
    case EINPROGRESS:
      return IoErrorKind::InProgress;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, where a case of its own would be a
    // duplicate and not compile.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    default:
      return IoErrorKind::Uncategorized;
  }
}

// Later calls may overwrite errno, so call this straight after the failed one, on the same thread,
// before any logging or clean-up.
IoError IoError::last_os_error() {
  return from_errno(errno);
}

// The category is checked before the number is used, as a number has meaning only within its
// category: asio's end-of-file error has value 2, which read as an errno on Linux would be ENOENT
// and turn into NotFound. Errors of that sort keep their text and get the kind Other.
IoError io_error_from(const std::error_code& error) {
  const auto& category = error.category();
  // Asio reports the system's error numbers under a category of its own.
  if (category == asio::error::get_system_category() || category == std::system_category() ||
      category == std::generic_category()) {
    return IoError::from_errno(error.value());
  }
  return IoError::custom(IoErrorKind::Other, error.message());
}

// The text of a system error is looked up from the code at each call: code 2 gives "No such file
// or directory (os error 2)" on Linux. Other errors show their message alone.
std::string IoError::display() const {
  if (is_os()) return std::string(std::strerror(code_)) + " (os error " + std::to_string(code_) + ")";
  return message_;
}

// Unlike display(), names the kind too and passes the text through gateway::debug_string.
std::string IoError::debug() const {
  if (is_os()) {
    return "Os { code: " + std::to_string(code_) + ", kind: " + std::string(kind_name(kind_)) +
           ", message: " + gateway::debug_string(std::strerror(code_)) + " }";
  }
  return "Custom { kind: " + std::string(kind_name(kind_)) + ", error: " + gateway::debug_string(message_) + " }";
}

}  // namespace nimbor::iface
