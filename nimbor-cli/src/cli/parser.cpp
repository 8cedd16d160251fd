/*
 * Turns an argument vector into either filled matches or the text and status to exit with. The
 * parser walks the words once. A subcommand name pushes one entry onto path_.chain and one onto
 * levels_, so an index into one is valid for the other, and option values are stored by that index
 * at the command that owns them. Each handler returns nothing to go on or a ParseExit that ends
 * the walk. What was left out is judged and defaulted after the last word.
 */
#include "cli/parser.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "cli/help.hpp"
#include "nimbor/crypto/fatal.hpp"
#include "nimbor/gateway/debug.hpp"
#include "nimbor/gateway/utf8.hpp"
#include "short_name.hpp"

namespace nimbor::cli {
namespace {

// Why a number was refused, or nothing when it was read into `out`.
std::optional<std::string_view> read_number(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  // One leading plus is dropped: "+5" reads as 5, "+" alone counts as empty, and "++5" fails on
  // its second plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return "a number is required";
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return "not an unsigned decimal number";
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. With the 64-bit maximum
    // 18446744073709551615 and value 1844674407370955161, a next digit 5 still fits, while for 6
    // the bound drops to 1844674407370955160 and the number is refused.
    if (value > (max - digit) / 10) return "the number is too large";
    value = value * 10 + digit;
  }
  // Written once the whole text has been read; a refusal leaves out as it was.
  out = value;
  return std::nullopt;
}

std::uint64_t largest_value(ValueType type) {
  // A size must fit std::size_t, which can be narrower than the 64 bits the value is stored in.
  return type == ValueType::Size ? std::numeric_limits<std::size_t>::max() : std::numeric_limits<std::uint64_t>::max();
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out += text;
  out += '\'';
  return out;
}

// The name the texts show: an empty vector or an empty argument 0 shows the command's own name.
std::string program_name(const std::vector<std::string>& args) {
  std::string name = args.empty() ? std::string() : program_name_from_path(args[0]);
  return name.empty() ? std::string("dravelin") : name;
}

struct Level {
  // Not owned: points at the local matches of run() or at the heap object held by the parent's
  // subcommand, so growing levels_ does not disturb it.
  Matches* matches;
  // Also the index of the next positional to fill, counted among the positional definitions alone.
  std::size_t positionals_taken = 0;
  bool has_arguments = false;  // something followed this command's name
};

class Parser {
 public:
  Parser(const CommandDef& root, const std::vector<std::string>& args) : args_(args) {
    path_.program = program_name(args);
    path_.chain.push_back(&root);
  }

  ParseOutcome run() {
    Matches root_matches;
    levels_.push_back({&root_matches});
    bool only_positionals = false;
    // pos_ is a member because option_value() moves it past a value it takes and help_command()
    // reads the words after it. An empty vector skips the loop and goes straight to finish().
    for (pos_ = 1; pos_ < args_.size(); ++pos_) {
      const std::string& arg = args_[pos_];
      // Set before the word is looked at, on the command it follows. After "dravelin id" the root
      // has arguments and id has none, so id may still show its help for being empty.
      levels_.back().has_arguments = true;
      if (!gateway::is_valid_utf8(arg)) return invalid_utf8(arg);
      std::optional<ParseExit> exit;
      if (only_positionals) {
        exit = positional(arg);
      } else if (arg == "--") {
        // From here on words go to positional(), including a second "--", and are no longer looked
        // up as options or subcommands.
        only_positionals = true;
      } else if (arg.starts_with("--")) {
        exit = long_argument(arg);
      } else if (arg.size() > 1 && arg[0] == '-') {
        exit = short_arguments(arg);
      } else {
        // A lone "-" and an empty word also come here, since neither has a name after the dash.
        exit = word(arg);
      }
      if (exit) return std::move(*exit);
    }
    if (auto exit = finish()) return std::move(*exit);
    // Moved into the outcome, not copied: a chosen subcommand is held by a unique_ptr.
    return root_matches;
  }

 private:
  const CommandDef& command() const { return path_.command(); }
  bool at_root() const { return path_.chain.size() == 1; }

  // Built from path_ as it stands, so the usage shown is that of the deepest command reached so
  // far.
  ParseExit usage_error(std::string_view message) const { return {2, true, format_usage_error(path_, message)}; }
  ParseExit invalid_utf8(std::string_view arg) const {
    return usage_error("invalid UTF-8 was detected in the argument " + gateway::debug_string(arg));
  }
  ParseExit help(const CommandPath& path, HelpForm form) const { return {0, false, format_help(path, form)}; }

  std::optional<ParseExit> long_argument(std::string_view arg) {
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> attached;
    // Split at the first equals sign: "--name=a=b" gives the value "a=b". "--name=" attaches an
    // empty value, which differs from none and keeps the next word from being taken.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (!attached && name == "help") return help(path_, HelpForm::Long);
    if (!attached && name == "version" && at_root() && command().version) {
      return ParseExit{0, false, format_version(command())};
    }
    // The list has the command's own options first and then the nearest group's globals, so the
    // first match is the closest owner.
    for (const VisibleOption& option : visible_options(path_)) {
      if (option.arg->id == name) return option_value(option, attached);
    }
    return usage_error("unexpected argument " + quoted(arg) + " found");
  }

  // A cluster of short names such as -lf; an option's value may follow in the same word (-Rabc, -R=abc).
  std::optional<ParseExit> short_arguments(std::string_view arg) {
    const auto options = visible_options(path_);
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char c = arg[i];
      // Acts when the letter is reached: in -lh the flag l is stored first and then help is
      // returned, while in -Rh the h is already the value of R.
      if (c == 'h') return help(path_, HelpForm::Short);
      if (c == 'V' && at_root() && command().version) return ParseExit{0, false, format_version(command())};
      const VisibleOption* found = nullptr;
      for (const VisibleOption& option : options) {
        if (option.arg->short_name == c) found = &option;
      }
      if (!found) {
        // One byte of a longer UTF-8 character is not valid text by itself, so the whole word is
        // quoted instead.
        const bool plain = static_cast<unsigned char>(c) < 0x80;
        return usage_error("unexpected argument " + quoted(plain ? std::string{'-', c} : std::string(arg)) + " found");
      }
      if (found->arg->form == ArgForm::Flag) {
        if (arg.substr(i + 1).starts_with('=')) {
          return usage_error("the flag " + quoted(display_name(*found->arg)) + " takes no value");
        }
        // A flag's text is ignored on conversion. In -ll the second l comes back from here as a
        // repeated argument.
        if (auto exit = store(*found, "")) return exit;
        continue;
      }
      // An option ends the cluster, as what is left of the word is its value: -lRabc stores l and
      // gives R "abc".
      std::string_view rest = arg.substr(i + 1);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      return option_value(*found, rest.empty() ? std::nullopt : std::optional(rest));
    }
    return std::nullopt;
  }

  std::optional<ParseExit> option_value(const VisibleOption& option, std::optional<std::string_view> attached) {
    const ArgDef& arg = *option.arg;
    if (arg.form == ArgForm::Flag) {
      if (attached) return usage_error("the flag " + quoted(display_name(arg)) + " takes no value");
      return store(option, "");
    }
    if (attached) return store(option, *attached);
    if (pos_ + 1 >= args_.size()) {
      return usage_error("a value is required for " + quoted(display_name(arg)) + " but none was supplied");
    }
    // Taken whatever it looks like: "--timeout --json" offers "--json" as the number, which is
    // then refused. Advancing pos_ keeps run() from reading the word again, and its UTF-8 check
    // has not seen it yet.
    const std::string& value = args_[++pos_];
    if (!gateway::is_valid_utf8(value)) return invalid_utf8(value);
    return store(option, value);
  }

  // Records one value under the argument's id in the matches of the command that owns it.
  std::optional<ParseExit> store(const VisibleOption& option, std::string_view text) {
    const ArgDef& arg = *option.arg;
    auto& values = levels_[option.level].matches->values;
    // Comes before conversion, so a repeated option is reported as such even if its second value
    // is bad. A global given once before and once after the subcommand meets here too, as both go
    // to the owner's level.
    if (values.contains(arg.id)) {
      return usage_error("the argument " + quoted(display_name(arg)) + " cannot be used multiple times");
    }
    MatchValue value;
    if (auto refused = convert(arg, text, value)) return usage_error(*refused);
    values.emplace(arg.id, std::move(value));
    return std::nullopt;
  }

  // Reads the text by the argument's value type into `out`; the refusal's message otherwise.
  static std::optional<std::string> convert(const ArgDef& arg, std::string_view text, MatchValue& out) {
    switch (arg.type) {
      case ValueType::Text:
        out.emplace<std::string>(text);
        return std::nullopt;
      case ValueType::Flag:
        out.emplace<bool>(true);
        return std::nullopt;
      case ValueType::Seconds:
      case ValueType::Size: {
        std::uint64_t number = 0;
        if (const auto reason = read_number(text, largest_value(arg.type), number)) {
          return "invalid value " + quoted(text) + " for " + quoted(display_name(arg)) + ": " + std::string(*reason);
        }
        out.emplace<std::uint64_t>(number);
        return std::nullopt;
      }
    }
    fatal("unknown value type");
  }

  // A word that is not an option: a subcommand where the command has them, else its next positional.
  std::optional<ParseExit> word(const std::string& arg) {
    if (command().subcommands.empty()) return positional(arg);
    // Looked up before the word "help" is tried, so a subcommand the definition itself calls help
    // wins.
    if (const CommandDef* sub = command().find_subcommand(arg)) {
      Matches& parent = *levels_.back().matches;
      parent.subcommand = SubcommandMatch{sub->name, std::make_unique<Matches>()};
      // Pushed together with the chain entry below; store() and apply_defaults() use one index for
      // both.
      levels_.push_back({parent.subcommand->matches.get()});
      path_.chain.push_back(sub);
      return std::nullopt;
    }
    if (arg == "help") return help_command();
    return usage_error("unrecognized subcommand " + quoted(arg));
  }

  std::optional<ParseExit> positional(const std::string& arg) {
    Level& level = levels_.back();
    std::size_t index = 0;
    for (const ArgDef& def : command().args) {
      if (def.form != ArgForm::Positional) continue;
      // Options are skipped without counting. For an option, SRC and DST with one positional
      // taken, SRC has index 0 and DST has index 1, so DST gets the word.
      if (index++ == level.positionals_taken) {
        ++level.positionals_taken;
        return store({&def, levels_.size() - 1}, arg);
      }
    }
    return usage_error("unexpected argument " + quoted(arg) + " found");
  }

  // help [COMMAND...]: the long help of the command the names lead to; `help` names the help subcommand itself.
  ParseExit help_command() const {
    // A copy, so following the names leaves the parser's own path alone.
    CommandPath target = path_;
    for (std::size_t i = pos_ + 1; i < args_.size(); ++i) {
      const std::string& name = args_[i];
      if (!gateway::is_valid_utf8(name)) return invalid_utf8(name);
      // "help help" prints the help subcommand's own help; one more word after that is a usage
      // error, because help has no subcommands.
      if (name == "help" && !target.command().subcommands.empty()) {
        if (i + 1 == args_.size()) return {0, false, format_help_command_help(target)};
        if (!gateway::is_valid_utf8(args_[i + 1])) return invalid_utf8(args_[i + 1]);
        return {2, true, format_help_command_usage_error(target, "unrecognized subcommand " + quoted(args_[i + 1]))};
      }
      const CommandDef* sub = target.command().find_subcommand(name);
      // Uses target, not path_, so the usage shown is that of the last command the names reached.
      if (!sub) return {2, true, format_usage_error(target, "unrecognized subcommand " + quoted(name))};
      target.chain.push_back(sub);
    }
    return help(target, HelpForm::Long);
  }

  std::optional<ParseExit> finish() {
    const Level& last = levels_.back();
    // Groups above the last command got their subcommand in word(), so the last one is all there
    // is to check.
    if (command().subcommand_required && !last.matches->subcommand) {
      if (!last.has_arguments && command().help_when_empty)
        return ParseExit{2, true, format_help(path_, HelpForm::Short)};
      return usage_error("a subcommand is required but one was not provided");
    }
    std::string missing;
    for (const ArgDef& arg : command().args) {
      if (arg.form == ArgForm::Positional && arg.required && !last.matches->values.contains(arg.id)) {
        // Gathered so that one error names all the missing arguments, each on its own line.
        missing += "\n  " + display_name(arg);
      }
    }
    if (!missing.empty()) return usage_error("the following required arguments were not provided:" + missing);
    apply_defaults();
    return std::nullopt;
  }

  // Every flag gets a value (false when absent) and every option with a default gets its default.
  void apply_defaults() {
    // Covers the groups above too, since their flags also need a value. An option without a
    // default stays absent from the map.
    for (std::size_t level = 0; level < levels_.size(); ++level) {
      auto& values = levels_[level].matches->values;
      for (const ArgDef& arg : path_.chain[level]->args) {
        if (values.contains(arg.id)) continue;
        if (arg.form == ArgForm::Flag) {
          values.emplace(arg.id, false);
        } else if (arg.default_value) {
          MatchValue value;
          // Defaults are text and go through the same conversion as typed values; a refusal here
          // is a mistake in the definition, not in the input.
          if (convert(arg, *arg.default_value, value)) fatal("a default is refused by its own value type");
          values.emplace(arg.id, std::move(value));
        }
      }
    }
  }

  const std::vector<std::string>& args_;
  CommandPath path_;
  std::vector<Level> levels_;
  std::size_t pos_ = 0;
};

}  // namespace

// The matches are keyed by views of the definition's names, so root must outlive the outcome.
ParseOutcome parse_args(const CommandDef& root, const std::vector<std::string>& args) {
  return Parser(root, args).run();
}

ParseExit root_usage_error(const CommandDef& root, const std::vector<std::string>& args, std::string_view message) {
  // The chain holds the root alone, so the usage text is the root's, whatever subcommand args
  // names.
  const CommandPath path{program_name(args), {&root}};
  return {2, true, format_usage_error(path, message)};
}

}  // namespace nimbor::cli
