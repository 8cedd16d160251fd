#pragma once
// Destination names as users type them, and the resolution of what `examine` is given.
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/cli/error.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::cli {

// "pipe" with the aspect "stream": the name a pipe listener registers.
gateway::DestinationName pipe_destination_name();

// Cut at every ".": the first piece is the application name, every further piece an aspect, empty pieces
// included, so the full name is the text itself.
gateway::DestinationName split_destination_name(std::string_view full_name);

// A 32-hex identity hash when the text is one, else the hash of the identity file the text names.
Result<gateway::IdentityHash, CommandError> identity_hash_from_text(const std::string& text);

struct ResolvedDestination {
  gateway::DestinationHash hash;
  std::string resolved_by;
};

// A literal hash, or a dotted name under an identity given as a hash or a file.
Result<ResolvedDestination, CommandError> resolve_examine_destination(const std::string& hash_or_name,
                                                                      const std::optional<std::string>& identity);

}  // namespace nimbor::cli
