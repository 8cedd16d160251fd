#pragma once
// The command line of dravelin as data. One definition drives parsing, help, usage and error texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbor::cli {

enum class ArgForm { Positional, Option, Flag };

// How a value is read: text as it stands, or an unsigned 64-bit decimal number (seconds and sizes alike).
enum class ValueType { Text, Seconds, Size, Flag };

struct ArgDef {
  std::string_view id;
  ArgForm form = ArgForm::Option;
  ValueType type = ValueType::Text;
  char short_name = 0;  // 0: none
  bool required = false;
  std::optional<std::string_view> default_value;
  bool global = false;  // also accepted after the group's nested subcommands
  std::string_view help;
};

struct CommandDef {
  std::string_view name;
  std::optional<std::string_view> alias;
  std::string_view about;
  std::optional<std::string_view> long_about;
  std::optional<std::string_view> version;
  std::optional<std::string_view> after_help;
  bool subcommand_required = false;
  bool help_when_empty = false;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  const CommandDef* find_subcommand(std::string_view word) const;
};

// The root command with its whole tree; a fresh value on each call.
CommandDef build_cli_command();
CommandDef add_subcommands(CommandDef root);
CommandDef add_id_subcommands(CommandDef id);
CommandDef add_ctl_subcommands(CommandDef ctl);
CommandDef add_peer_subcommands(CommandDef peer);
CommandDef add_config_subcommands(CommandDef config);

// The root's after-help text: the short names and what each stands for.
const std::string& multi_call_note();

}  // namespace nimbor::cli
