/*
 * Models a parsed command line as nested variants: Cli holds one CliCommand, and the alternative
 * it holds says which subcommand was given. Id and Config carry a second variant for their own
 * subcommands, while Ctl and Peer carry an enum, as their choices bring no values of their own. An
 * OptText keeps an option that was not given apart from one given as an empty string. The member
 * initializers are the values of a record that nobody filled in. Each record needs its operator==,
 * because a variant can be compared only if all its alternatives can.
 */
#pragma once
// The typed form of one command line. The records hold raw argument values; each command interprets them.
// Records compare equal field by field, so tests can state whole expected records.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nimbor::cli {

using OptText = std::optional<std::string>;

namespace id_command {
struct Generate {
  std::string path;
  bool force = false;
  bool operator==(const Generate&) const = default;
};
struct Show {
  std::string path;
  bool operator==(const Show&) const = default;
};
struct Hash {
  std::string identity;
  std::string full_name;
  bool operator==(const Hash&) const = default;
};
struct Sign {
  std::string identity;
  std::string message;
  bool force = false;
  bool operator==(const Sign&) const = default;
};
// A missing signer is nullopt, which the command can tell from a signer given as empty text;
// message has no such distinction.
struct Validate {
  std::string message;
  OptText signer;
  bool operator==(const Validate&) const = default;
};
struct Encrypt {
  std::string recipient;
  std::string message;
  bool force = false;
  bool operator==(const Encrypt&) const = default;
};
struct Decrypt {
  std::string identity;
  std::string message;
  bool force = false;
  bool operator==(const Decrypt&) const = default;
};
}  // namespace id_command
using IdCommand = std::variant<id_command::Generate, id_command::Show, id_command::Hash, id_command::Sign,
                               id_command::Validate, id_command::Encrypt, id_command::Decrypt>;

// The choice selects no extra fields; control and json sit beside it in Ctl and apply to either
// value.
enum class CtlCommand { Interfaces, Paths };
enum class PeerCommand { List };

namespace config_command {
struct Init {
  bool operator==(const Init&) const = default;
};
struct Check {
  std::string file;
  bool operator==(const Check&) const = default;
};
}  // namespace config_command
using ConfigCommand = std::variant<config_command::Init, config_command::Check>;

namespace cli_command {
// timeout is a plain number, so a 12 typed by the user and the default 12 look the same to the
// command.
struct Status {
  OptText remote, peer, identity, control;
  std::uint64_t timeout = 12;
  bool operator==(const Status&) const = default;
};
struct Path {
  OptText destination, remote, peer, identity, control;
  std::uint64_t timeout = 12;
  bool operator==(const Path&) const = default;
};
struct Probe {
  std::string destination;
  OptText peer;
  std::size_t size = 16;
  std::uint64_t timeout = 12;
  bool operator==(const Probe&) const = default;
};
// The type does not tie the fields together: listen and fetch can both be true, and file and
// destination can both be absent, so the command has to sort out the combinations.
struct Cp {
  OptText file, destination, peer;
  bool listen = false, fetch = false;
  OptText bind;
  std::string save = ".";
  OptText identity;
  std::uint64_t timeout = 60;
  bool operator==(const Cp&) const = default;
};
struct Id {
  IdCommand command;
  bool operator==(const Id&) const = default;
};
struct X {
  std::string destination, command;
  OptText peer, identity;
  std::uint64_t timeout = 30;
  bool operator==(const X&) const = default;
};
struct Ctl {
  CtlCommand command = CtlCommand::Interfaces;
  OptText control;
  bool json = false;
  bool operator==(const Ctl&) const = default;
};
struct Config {
  ConfigCommand command;
  bool operator==(const Config&) const = default;
};
struct Inspect {
  OptText control;
  bool operator==(const Inspect&) const = default;
};
struct Examine {
  std::string spec;
  OptText identity, control;
  bool operator==(const Examine&) const = default;
};
// control comes first among the options here but last in Status and Path. Since they share one
// type, a positional initializer in the wrong order still compiles.
struct Walk {
  std::string destination;
  OptText control, peer, identity;
  std::uint64_t timeout = 12;
  bool operator==(const Walk&) const = default;
};
struct Peer {
  PeerCommand command = PeerCommand::List;
  OptText control;
  bool operator==(const Peer&) const = default;
};
struct Poll {
  std::string node;
  OptText peer, identity;
  std::uint64_t timeout = 12;
  bool operator==(const Poll&) const = default;
};
struct Publish {
  OptText control;
  bool operator==(const Publish&) const = default;
};
struct Pipe {
  OptText destination, peer, identity;
  bool listen = false;
  OptText bind;
  std::uint64_t timeout = 60;
  bool operator==(const Pipe&) const = default;
};
}  // namespace cli_command

using CliCommand =
    std::variant<cli_command::Status, cli_command::Path, cli_command::Probe, cli_command::Cp, cli_command::Id,
                 cli_command::X, cli_command::Ctl, cli_command::Config, cli_command::Inspect, cli_command::Examine,
                 cli_command::Walk, cli_command::Peer, cli_command::Poll, cli_command::Publish, cli_command::Pipe>;

// A default Cli holds Status, the first alternative of CliCommand, so reordering the variant
// changes that. Equality compares the alternative first: a default Status and a default Path
// differ.
struct Cli {
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

}  // namespace nimbor::cli
