#pragma once
// Whether a debug form shows a code point as it is, or escapes it.
namespace nimbor::gateway {

// False for controls, format characters, surrogates, private use, unassigned code points, separators other than
// the plain space, and characters that extend the grapheme before them.
bool is_printable(char32_t cp);

}  // namespace nimbor::gateway
