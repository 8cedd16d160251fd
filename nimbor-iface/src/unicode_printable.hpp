#pragma once
// Whether a code point is printable in a debug form. A stand-in until the generated Unicode table lands:
// ASCII controls and C1 controls are not printable, everything else is.
namespace nimbor::iface {

inline bool is_printable(char32_t cp) { return !(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)); }

}  // namespace nimbor::iface
