/*
 * Turns the text a user types into destination and identity hashes. A literal hash is tried first,
 * and only other text is taken as a file path or a dotted name. A name is split, hashed and
 * combined with the identity's hash, and the result also tells how it was reached.
 */
#include "names.hpp"

#include <utility>
#include <vector>

#include "args.hpp"
#include "nimbor/gateway/debug.hpp"

namespace nimbor::cli {

gateway::DestinationName pipe_destination_name() {
  return gateway::DestinationName("pipe", {"stream"});
}

gateway::DestinationName split_destination_name(std::string_view full_name) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = full_name.find('.', start);
    // Without a further dot the length is npos, which takes the rest of the text: "a..b" gives
    // "a", "" and "b".
    pieces.emplace_back(full_name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Even empty text yields one empty piece, so there is a front to take.
  std::string app = std::move(pieces.front());
  pieces.erase(pieces.begin());
  return gateway::DestinationName(std::move(app), std::move(pieces));
}

Result<gateway::IdentityHash, CommandError> identity_hash_from_text(const std::string& text) {
  if (const auto hash = parse_destination_hash(text)) return gateway::IdentityHash(*hash);
  // Not a hash: the text names a file, whose errors are the ones worth reporting. The identity goes at once.
  auto identity = load_identity_file(text);
  if (!identity) return unexpected(identity.error());
  return gateway::private_identity_hash(*identity);
}

Result<ResolvedDestination, CommandError> resolve_examine_destination(const std::string& hash_or_name,
                                                                      const std::optional<std::string>& identity) {
  // A literal hash needs no identity, so one given along with it is ignored without being checked.
  if (const auto literal = parse_destination_hash(hash_or_name)) {
    return ResolvedDestination{gateway::DestinationHash(*literal), "literal 32-hex hash"};
  }
  if (!identity) return text_error("a dotted name needs --identity <file|hash> to derive the destination under");
  const auto identity_hash = identity_hash_from_text(*identity);
  if (!identity_hash) return unexpected(identity_hash.error());
  const auto hash = gateway::destination_hash(gateway::name_hash(split_destination_name(hash_or_name)), *identity_hash);
  return ResolvedDestination{
      hash, "name " + gateway::debug_string(hash_or_name) + " under identity " + to_hex(*identity_hash)};
}

}  // namespace nimbor::cli
