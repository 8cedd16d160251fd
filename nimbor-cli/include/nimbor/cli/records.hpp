#pragma once
// The typed form of one command line. The records hold raw argument values; each command interprets them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nimbor::cli {

using OptText = std::optional<std::string>;

namespace id_command {
struct Generate { std::string path; bool force = false; };
struct Show { std::string path; };
struct Hash { std::string identity; std::string full_name; };
struct Sign { std::string identity; std::string message; bool force = false; };
struct Validate { std::string message; OptText signer; };
struct Encrypt { std::string recipient; std::string message; bool force = false; };
struct Decrypt { std::string identity; std::string message; bool force = false; };
}  // namespace id_command
using IdCommand = std::variant<id_command::Generate, id_command::Show, id_command::Hash, id_command::Sign,
                               id_command::Validate, id_command::Encrypt, id_command::Decrypt>;

enum class CtlCommand { Interfaces, Paths };
enum class PeerCommand { List };

namespace config_command {
struct Init {};
struct Check { std::string file; };
}  // namespace config_command
using ConfigCommand = std::variant<config_command::Init, config_command::Check>;

namespace cli_command {
struct Status { OptText remote, peer, identity, control; std::uint64_t timeout = 12; };
struct Path { OptText destination, remote, peer, identity, control; std::uint64_t timeout = 12; };
struct Probe { std::string destination; OptText peer; std::size_t size = 16; std::uint64_t timeout = 12; };
struct Cp {
  OptText file, destination, peer;
  bool listen = false, fetch = false;
  OptText bind;
  std::string save = ".";
  OptText identity;
  std::uint64_t timeout = 60;
};
struct Id { IdCommand command; };
struct X { std::string destination, command; OptText peer, identity; std::uint64_t timeout = 30; };
struct Ctl { CtlCommand command = CtlCommand::Interfaces; OptText control; bool json = false; };
struct Config { ConfigCommand command; };
struct Inspect { OptText control; };
struct Examine { std::string spec; OptText identity, control; };
struct Walk { std::string destination; OptText control, peer, identity; std::uint64_t timeout = 12; };
struct Peer { PeerCommand command = PeerCommand::List; OptText control; };
struct Poll { std::string node; OptText peer, identity; std::uint64_t timeout = 12; };
struct Publish { OptText control; };
struct Pipe { OptText destination, peer, identity; bool listen = false; OptText bind; std::uint64_t timeout = 60; };
}  // namespace cli_command

using CliCommand = std::variant<cli_command::Status, cli_command::Path, cli_command::Probe, cli_command::Cp,
                                cli_command::Id, cli_command::X, cli_command::Ctl, cli_command::Config,
                                cli_command::Inspect, cli_command::Examine, cli_command::Walk, cli_command::Peer,
                                cli_command::Poll, cli_command::Publish, cli_command::Pipe>;

struct Cli {
  CliCommand command;
};

}  // namespace nimbor::cli
