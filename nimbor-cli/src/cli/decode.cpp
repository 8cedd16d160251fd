/*
 * Turns the parser's matches into one typed command record, going down the command tree a level at
 * a time: take the chosen subcommand, compare its name, then fill a record from its values.
 * Reading consumes the matches, since values and subcommands are moved out, so a second read of
 * the same id finds nothing. Failures travel up as text through Result, and the first one is kept.
 * Ids and names are compared as plain strings, so they must be spelled here exactly as in the
 * command definition.
 */
#include "cli/decode.hpp"

#include <optional>
#include <utility>

#include "nimbor/crypto/fatal.hpp"

namespace nimbor::cli {
namespace {

const std::string missing_subcommand = "a subcommand is required but one was not provided";

std::string unrecognized(std::string_view name) {
  return "the subcommand '" + std::string(name) + "' wasn't recognized";
}

// Takes values out of one command's matches by id. The first failure is kept and later takes yield empty
// values, so a record can be filled in one expression, fields in order, and dropped when `error` is set.
class Fields {
 public:
  explicit Fields(Matches& matches) : matches_(matches) {}

  // Absence is a normal result here and leaves `error` alone. The explicit move avoids a copy,
  // because `as` returns a reference into the local value.
  OptText optional_text(std::string_view id) {
    auto value = take(id);
    if (!value) return std::nullopt;
    return std::move(as<std::string>(*value, id));
  }
  std::string text(std::string_view id) {
    auto value = required(id);
    return value ? std::move(as<std::string>(*value, id)) : std::string();
  }
  // An absent entry is a failure, not false, so the matches must hold a value even for a flag that
  // was not typed.
  bool flag(std::string_view id) {
    auto value = required(id);
    return value && as<bool>(*value, id);
  }
  // The 0 after a failure is a filler: `error` is set by then and `done` drops the record.
  std::uint64_t number(std::string_view id) {
    auto value = required(id);
    return value ? as<std::uint64_t>(*value, id) : 0;
  }

  std::optional<std::string> error;

 private:
  std::optional<MatchValue> take(std::string_view id) {
    const auto it = matches_.values.find(id);
    if (it == matches_.values.end()) return std::nullopt;
    MatchValue value = std::move(it->second);
    // Without the erase a moved-from value would stay behind, and a second take of the id would
    // return it instead of nothing.
    matches_.values.erase(it);
    return value;
  }
  std::optional<MatchValue> required(std::string_view id) {
    // Stopping here keeps `error` on the first absent field; otherwise each later one would
    // overwrite it.
    if (error) return std::nullopt;
    auto value = take(id);
    if (!value) error = "the following required argument was not provided: " + std::string(id);
    return value;
  }
  // Absence becomes an error text, but a value of the wrong type goes to `fatal`, since it means
  // that the type declared for the id and the one read here differ.
  template <class T>
  static T& as(MatchValue& value, std::string_view id) {
    if (auto* held = std::get_if<T>(&value)) return *held;
    fatal("the records and the command definition disagree on the type of " + std::string(id));
  }

  Matches& matches_;
};

// `value` is complete before the body runs, so all takes have happened when `error` is read. The
// caller names Record and T is deduced, which lets a single record such as Show be wrapped in
// IdCommand.
template <class Record, class T>
Result<Record, std::string> done(const Fields& fields, T value) {
  if (fields.error) return unexpected(*fields.error);
  return Record(std::move(value));
}

// The chosen subcommand's name and matches; every group and the root require one.
Result<SubcommandMatch, std::string> take_subcommand(Matches& matches) {
  if (!matches.subcommand) return unexpected(missing_subcommand);
  SubcommandMatch sub = std::move(*matches.subcommand);
  // Moving out the content leaves the optional engaged, so it has to be emptied explicitly for a
  // second call to report a missing subcommand.
  matches.subcommand.reset();
  return sub;
}

Result<IdCommand, std::string> id_command_from_matches(Matches& matches) {
  auto sub = take_subcommand(matches);
  if (!sub) return unexpected(sub.error());
  // The fields refer to matches reached through `sub`, so `sub` has to outlive them.
  Fields f(*sub->matches);
  using namespace id_command;
  const std::string_view name = sub->name;
  // Braces evaluate their elements left to right, so the fields are taken in the written order and
  // the first failure is predictable; function arguments in parentheses would not guarantee that.
  if (name == "generate") return done<IdCommand>(f, Generate{f.text("path"), f.flag("force")});
  if (name == "show") return done<IdCommand>(f, Show{f.text("path")});
  if (name == "hash") return done<IdCommand>(f, Hash{f.text("identity"), f.text("full_name")});
  if (name == "sign") return done<IdCommand>(f, Sign{f.text("identity"), f.text("message"), f.flag("force")});
  if (name == "validate") return done<IdCommand>(f, Validate{f.text("message"), f.optional_text("signer")});
  if (name == "encrypt") return done<IdCommand>(f, Encrypt{f.text("recipient"), f.text("message"), f.flag("force")});
  if (name == "decrypt") return done<IdCommand>(f, Decrypt{f.text("identity"), f.text("message"), f.flag("force")});
  return unexpected(unrecognized(name));
}

Result<CliCommand, std::string> command_from_matches(std::string_view name, Matches& m) {
  using namespace cli_command;
  Fields f(m);
  // The names compared are the definition's own, not aliases: "copy" and "exec" are known here,
  // while "cp" and "x" would end as unrecognized.
  if (name == "status") {
    // Records are filled by position, and neighbouring optional texts can be swapped without a
    // compile error, so this order must follow the record's.
    return done<CliCommand>(f, Status{f.optional_text("remote"), f.optional_text("peer"), f.optional_text("identity"),
                                      f.optional_text("control"), f.number("timeout")});
  }
  if (name == "path") {
    return done<CliCommand>(f, Path{f.optional_text("destination"), f.optional_text("remote"), f.optional_text("peer"),
                                    f.optional_text("identity"), f.optional_text("control"), f.number("timeout")});
  }
  if (name == "probe") {
    return done<CliCommand>(
        f, Probe{f.text("destination"), f.optional_text("peer"), f.number("size"), f.number("timeout")});
  }
  if (name == "copy") {
    // `save` and `timeout` are read as required although the user may omit them: the definition
    // gives them the defaults "." and "60", and without those an omitted option would become an
    // error.
    return done<CliCommand>(f, Cp{f.optional_text("file"), f.optional_text("destination"), f.optional_text("peer"),
                                  f.flag("listen"), f.flag("fetch"), f.optional_text("bind"), f.text("save"),
                                  f.optional_text("identity"), f.number("timeout")});
  }
  if (name == "id") {
    // The group has no arguments of its own, so the fields of this level stay unread and no `done`
    // is needed.
    auto id = id_command_from_matches(m);
    if (!id) return unexpected(id.error());
    return Id{std::move(*id)};
  }
  if (name == "exec") {
    return done<CliCommand>(f, X{f.text("destination"), f.text("command"), f.optional_text("peer"),
                                 f.optional_text("identity"), f.number("timeout")});
  }
  if (name == "ctl") {
    // This takes just the nested subcommand out of the matches. `control` and `json` are then read
    // from the group's own matches, so they must be stored there even when typed after the nested
    // name.
    auto ctl = ctl_command_from_matches(m);
    if (!ctl) return unexpected(ctl.error());
    return done<CliCommand>(f, Ctl{*ctl, f.optional_text("control"), f.flag("json")});
  }
  if (name == "config") {
    auto config = config_command_from_matches(m);
    if (!config) return unexpected(config.error());
    return Config{std::move(*config)};
  }
  if (name == "inspect") return done<CliCommand>(f, Inspect{f.optional_text("control")});
  if (name == "examine") {
    return done<CliCommand>(f, Examine{f.text("spec"), f.optional_text("identity"), f.optional_text("control")});
  }
  if (name == "walk") {
    // Here `control` comes before `peer` and `identity`, unlike in the status record.
    return done<CliCommand>(f, Walk{f.text("destination"), f.optional_text("control"), f.optional_text("peer"),
                                    f.optional_text("identity"), f.number("timeout")});
  }
  if (name == "peer") {
    auto peer = peer_command_from_matches(m);
    if (!peer) return unexpected(peer.error());
    return done<CliCommand>(f, Peer{*peer, f.optional_text("control")});
  }
  if (name == "poll") {
    return done<CliCommand>(
        f, Poll{f.text("node"), f.optional_text("peer"), f.optional_text("identity"), f.number("timeout")});
  }
  if (name == "publish") return done<CliCommand>(f, Publish{f.optional_text("control")});
  if (name == "pipe") {
    return done<CliCommand>(
        f, Pipe{f.optional_text("destination"), f.optional_text("peer"), f.optional_text("identity"), f.flag("listen"),
                f.optional_text("bind"), f.number("timeout")});
  }
  return unexpected(unrecognized(name));
}

}  // namespace

DecodeResult cli_from_matches(Matches matches) {
  auto sub = take_subcommand(matches);
  if (!sub) return unexpected(sub.error());
  auto command = command_from_matches(sub->name, *sub->matches);
  if (!command) return unexpected(command.error());
  return Cli{std::move(*command)};
}

Result<CtlCommand, std::string> ctl_command_from_matches(Matches& matches) {
  auto sub = take_subcommand(matches);
  if (!sub) return unexpected(sub.error());
  if (sub->name == "interfaces") return CtlCommand::Interfaces;
  if (sub->name == "paths") return CtlCommand::Paths;
  return unexpected(unrecognized(sub->name));
}

Result<PeerCommand, std::string> peer_command_from_matches(Matches& matches) {
  auto sub = take_subcommand(matches);
  if (!sub) return unexpected(sub.error());
  if (sub->name == "list") return PeerCommand::List;
  return unexpected(unrecognized(sub->name));
}

Result<ConfigCommand, std::string> config_command_from_matches(Matches& matches) {
  auto sub = take_subcommand(matches);
  if (!sub) return unexpected(sub.error());
  // `init` declares no arguments, so there is nothing to take that could fail.
  if (sub->name == "init") return config_command::Init{};
  if (sub->name == "check") {
    Fields f(*sub->matches);
    return done<ConfigCommand>(f, config_command::Check{f.text("file")});
  }
  return unexpected(unrecognized(sub->name));
}

}  // namespace nimbor::cli
