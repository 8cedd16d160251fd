#pragma once
// Fills the command records from the parser's matches. The errors guard against a definition and records that
// disagree; with the definition as it is, the parser has already refused every such command line.
#include <string>

#include "cli/matches.hpp"
#include "nimbor/cli/records.hpp"
#include "nimbor/crypto/expected.hpp"

namespace nimbor::cli {

using DecodeResult = Result<Cli, std::string>;

DecodeResult cli_from_matches(Matches matches);
Result<CtlCommand, std::string> ctl_command_from_matches(Matches& matches);
Result<PeerCommand, std::string> peer_command_from_matches(Matches& matches);
Result<ConfigCommand, std::string> config_command_from_matches(Matches& matches);

}  // namespace nimbor::cli
