/*
 * Produces help, usage and error texts as strings from a command definition; nothing is printed
 * here. The input is a path of commands from the root down to the one concerned, so that global
 * options of the groups above can be shown with it. Help and usage errors share one usage line,
 * and the parser's built-in `help` subcommand has its own small set of texts, as it is absent from
 * the definition.
 */
#include "cli/help.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace nimbor::cli {
namespace {

constexpr std::string_view help_command_about = "Print this message or the help of the given subcommand(s)";

std::string usage_error_text(std::string_view usage, std::string_view message) {
  return "error: " + std::string(message) + "\n\nUsage: " + std::string(usage) +
         "\n\nFor more information, try '--help'.\n";
}

// The parser's own `help` subcommand of a command with subcommands: "dravelin id help [COMMAND]...".
std::string help_command_usage(const CommandPath& group) {
  return group.name() + " help [COMMAND]...";
}

std::string value_name(const ArgDef& arg) {
  std::string name(arg.id);
  // The cast to unsigned char is needed because `toupper` is undefined for negative values other
  // than EOF. An id such as "full_name" becomes "FULL_NAME".
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// One section of two columns, the second column lined up.
void append_section(std::string& out, std::string_view title, const Rows& rows) {
  // No rows means no title either, so callers can pass their lists unchecked.
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += "\n";
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    // `width` is the longest left text, so the subtraction cannot wrap. With a width of 10, "id"
    // is followed by 10 spaces and a 10-character name by 2.
    out.append(width - left.size() + 2, ' ');
    out += right;
    out += '\n';
  }
}

std::string option_left(const ArgDef& arg) {
  // Both branches are four characters wide, so the long names line up with or without a short
  // form.
  std::string left = arg.short_name ? std::string{'-', arg.short_name, ','} + " " : std::string(4, ' ');
  return left + display_name(arg);
}

std::string option_help(const ArgDef& arg) {
  std::string help(arg.help);
  if (arg.default_value) help += " [default: " + std::string(*arg.default_value) + "]";
  return help;
}

}  // namespace

std::string CommandPath::name() const {
  std::string text = program;
  // Starts at 1 because `program` stands in for the root's name. With `dravelin` as the program, a
  // chain of root, id and show gives "dravelin id show".
  for (std::size_t i = 1; i < chain.size(); ++i) {
    text += ' ';
    text += chain[i]->name;
  }
  return text;
}

std::string display_name(const ArgDef& arg) {
  switch (arg.form) {
    case ArgForm::Positional: {
      std::string name(1, arg.required ? '<' : '[');
      name += value_name(arg);
      name += arg.required ? '>' : ']';
      return name;
    }
    case ArgForm::Option:
      return "--" + std::string(arg.id) + " <" + value_name(arg) + ">";
    case ArgForm::Flag:
      return "--" + std::string(arg.id);
  }
  // Reached only by a value outside the enumeration; each named form returns above.
  return std::string(arg.id);
}

std::vector<VisibleOption> visible_options(const CommandPath& path) {
  std::vector<VisibleOption> options;
  // Goes from the innermost command up to the root. The test comes before the decrement, so the
  // unsigned counter ends after level 0, and an empty chain yields nothing.
  for (std::size_t level = path.chain.size(); level-- > 0;) {
    const bool own = level + 1 == path.chain.size();
    for (const ArgDef& arg : path.chain[level]->args) {
      // For `ctl paths` the leaf adds nothing and the group adds `control` and `json`, both
      // global. The stored pointer leads into the definition, which must outlive the result.
      if (arg.form != ArgForm::Positional && (own || arg.global)) options.push_back({&arg, level});
    }
  }
  return options;
}

std::string format_usage(const CommandPath& path) {
  const CommandDef& command = path.command();
  std::string usage = path.name();
  // Built-in options do not count: `dravelin ctl` shows "[OPTIONS]", while `dravelin id` does not,
  // although its help lists `--help`.
  if (!visible_options(path).empty()) usage += " [OPTIONS]";
  for (const ArgDef& arg : command.args) {
    if (arg.form == ArgForm::Positional) {
      usage += ' ';
      usage += display_name(arg);
    }
  }
  if (!command.subcommands.empty()) usage += " <COMMAND>";
  return usage;
}

std::string format_help(const CommandPath& path, HelpForm form) {
  const CommandDef& command = path.command();
  // Long form falls back to the short description when a command has no long one.
  std::string out(form == HelpForm::Long && command.long_about ? *command.long_about : command.about);
  out += "\n\nUsage: " + format_usage(path) + "\n";

  Rows commands;
  for (const CommandDef& sub : command.subcommands) {
    std::string about(sub.about);
    if (sub.alias) about += " [aliases: " + std::string(*sub.alias) + "]";
    commands.emplace_back(std::string(sub.name), std::move(about));
  }
  // Added by hand because the definition does not contain it, and only beside real subcommands, so
  // a leaf gets no "Commands" section.
  if (!commands.empty()) commands.emplace_back("help", std::string(help_command_about));
  append_section(out, "Commands", commands);

  Rows positionals;
  for (const ArgDef& arg : command.args) {
    if (arg.form == ArgForm::Positional) positionals.emplace_back(display_name(arg), std::string(arg.help));
  }
  append_section(out, "Arguments", positionals);

  Rows options;
  for (const VisibleOption& option : visible_options(path)) {
    options.emplace_back(option_left(*option.arg), option_help(*option.arg));
  }
  // Present for each command, so the "Options" section is never empty.
  options.emplace_back("-h, --help", "Print help");
  if (command.version) options.emplace_back("-V, --version", "Print version");
  append_section(out, "Options", options);

  if (command.after_help) {
    out += '\n';
    out += *command.after_help;
    out += '\n';
  }
  return out;
}

std::string format_usage_error(const CommandPath& path, std::string_view message) {
  return usage_error_text(format_usage(path), message);
}

std::string format_help_command_help(const CommandPath& group) {
  std::string out(help_command_about);
  out += "\n\nUsage: " + help_command_usage(group) + "\n";
  append_section(out, "Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}});
  return out;
}

std::string format_help_command_usage_error(const CommandPath& group, std::string_view message) {
  return usage_error_text(help_command_usage(group), message);
}

std::string format_version(const CommandDef& root) {
  // Uses the root's defined name, not the program name of a path. For this root the line is
  // "dravelin 0.1.0".
  return std::string(root.name) + " " + std::string(root.version.value_or("")) + "\n";
}

}  // namespace nimbor::cli
