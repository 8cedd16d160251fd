#pragma once
// A command's error as main prints it: "Error: " and the error's debug form. Text errors are quoted and
// escaped; other errors bring their own debug form.
#include <string>
#include <string_view>
#include <utility>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/debug.hpp"

namespace nimbor::cli {

class CommandError {
 public:
  static CommandError text(std::string_view message) {
    return CommandError(gateway::debug_string(message), std::string(message));
  }
  // Any error value with a debug() form: IoError, InterfaceError, GatewayError, ...
  template <class E>
  static CommandError from(const E& error) {
    if constexpr (requires { error.display(); }) {
      return CommandError(error.debug(), error.display());
    } else {
      return CommandError(error.debug(), error.debug());
    }
  }
  const std::string& debug_form() const { return debug_; }
  // The text a user reads when another message quotes this error: a text error's own message.
  const std::string& display() const { return display_; }

 private:
  CommandError(std::string debug, std::string display) : debug_(std::move(debug)), display_(std::move(display)) {}
  std::string debug_;
  std::string display_;
};

using CommandResult = Result<void, CommandError>;

inline unexpected<CommandError> text_error(std::string_view message) {
  return unexpected(CommandError::text(message));
}

}  // namespace nimbor::cli
