#pragma once
// Why a TCP link did not start.
#include <string>
#include <utility>
#include <variant>

#include "nimbor/iface/io_error.hpp"

namespace nimbor::iface {

class InterfaceError {
 public:
  static InterfaceError io(IoError error) { return InterfaceError(std::move(error)); }
  static InterfaceError config(std::string message) { return InterfaceError(std::move(message)); }

  bool is_io() const { return std::holds_alternative<IoError>(value_); }
  // The held I/O error; null for a configuration error.
  const IoError* source() const { return std::get_if<IoError>(&value_); }

  // "interface i/o error: Connection refused (os error 111)", "interface configuration error: ..."
  std::string display() const;
  // Io(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }), Config("...")
  std::string debug() const;

 private:
  explicit InterfaceError(IoError error) : value_(std::move(error)) {}
  explicit InterfaceError(std::string message) : value_(std::move(message)) {}
  std::variant<IoError, std::string> value_;
};

}  // namespace nimbor::iface
