#pragma once
// Whether a debug form shows a code point as it is, or escapes it.
namespace nimbor::gateway {

// False for controls, format characters, surrogates, private use, unassigned code points and separators other
// than the plain space.
bool is_printable(char32_t cp);

}  // namespace nimbor::gateway
