#pragma once
// The debug forms users see after "Error: " and in "unexpected response" messages: texts in double quotes with
// escapes, byte strings as lists of decimal numbers.
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::gateway {

// `"` and `\` get a backslash; newline, carriage return, tab and NUL are `\n \r \t \0`; other characters that are
// not printable, and those that extend the character before them (combining marks), are `\u{hex}`; printable
// characters, non-ASCII ones included, stand unchanged. Invalid UTF-8 bytes are shown as `\u{fffd}`.
std::string debug_string(std::string_view text);

// The same quoted form with escapes for control characters only: every other character, a soft hyphen or a
// combining mark as well, stands unchanged.
std::string quoted_escaping_controls(std::string_view text);

// The text unquoted, with its control characters (U+0000-U+001F, U+007F-U+009F) escaped as in the forms above:
// for text another party chose, which could otherwise move a terminal's cursor, recolour it or forge a line.
// Every other character stands unchanged, `"` and `\` as well; bytes that are not well-formed UTF-8 show as
// `\u{fffd}`.
std::string escape_controls(std::string_view text);

// [1, 2, 3]
std::string debug_bytes(ByteView bytes);

}  // namespace nimbor::gateway
