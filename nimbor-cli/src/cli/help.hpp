#pragma once
// The texts generated from a command definition: help, usage lines and usage errors.
#include <string>
#include <string_view>
#include <vector>

#include "cli/definition.hpp"

namespace nimbor::cli {

// The commands from the root down to the one the texts are about, and the program's name for them.
struct CommandPath {
  std::string program;
  std::vector<const CommandDef*> chain;

  const CommandDef& command() const { return *chain.back(); }
  // "dravelin id sign"
  std::string name() const;
};

enum class HelpForm { Short, Long };

std::string format_help(const CommandPath& path, HelpForm form);
std::string format_usage(const CommandPath& path);
std::string format_usage_error(const CommandPath& path, std::string_view message);
std::string format_version(const CommandDef& root);
// The help of the `help` subcommand that a command with subcommands has, and its usage errors.
std::string format_help_command_help(const CommandPath& group);
std::string format_help_command_usage_error(const CommandPath& group, std::string_view message);

// "--timeout <TIMEOUT>", "--json", "<DESTINATION>": an argument as help and error texts name it.
std::string display_name(const ArgDef& arg);

struct VisibleOption {
  const ArgDef* arg;
  std::size_t level;  // index in the path's chain of the command that owns the option
};

// The options and flags that apply at the end of the path: the command's own, then the globals of the groups
// above it, nearest group first.
std::vector<VisibleOption> visible_options(const CommandPath& path);

}  // namespace nimbor::cli
