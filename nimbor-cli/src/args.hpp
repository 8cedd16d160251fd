#pragma once
// Argument values shared by every command: hash texts, identity files and hexadecimal output.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "nimbor/cli/error.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/identity.hpp"

namespace nimbor::cli {

using HashBytes = std::array<std::uint8_t, 16>;

// 32 hex digits of either case, after trimming white space, dropping leading "0x" prefixes and the separators
// that other tools print. The error is the text the command reports.
Result<HashBytes, std::string> parse_destination_hash(std::string_view text);
// The text without spaces, "-", ":", "<" and ">".
std::string clean_hash_text(std::string_view text);
// Exactly 64 bytes; a device, a pipe or a huge file is never read beyond that.
Result<gateway::Identity, CommandError> load_identity_file(const std::string& path);
// Lower-case, two digits per byte.
std::string to_hex(ByteView bytes);

}  // namespace nimbor::cli
