#include "nimbor/gateway/debug.hpp"

#include <cstdio>

#include "nimbor/gateway/utf8.hpp"
#include "unicode_printable.hpp"

namespace nimbor::gateway {
namespace {

bool not_control(char32_t cp) {
  return cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
}

// Appends the text with an escape for every character that `shown` refuses; when quoted, `"` and `\` get a
// backslash as well.
void append_escaped(std::string& out, std::string_view text, bool (*shown)(char32_t), bool quoted) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8(text, i);
    if (!decoded) {
      // A byte that is not part of a well-formed character: shown as an escaped replacement character.
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    const std::string_view encoded = text.substr(i, decoded->length);
    i += decoded->length;
    const char32_t cp = decoded->code_point;
    switch (cp) {
      case U'"':
        out += quoted ? "\\\"" : "\"";
        break;
      case U'\\':
        out += quoted ? "\\\\" : "\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (shown(cp)) {
          out += encoded;
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        }
    }
  }
}

// The text in double quotes, escaped.
std::string quoted(std::string_view text, bool (*shown)(char32_t)) {
  std::string out = "\"";
  append_escaped(out, text, shown, true);
  out += '"';
  return out;
}

}  // namespace

std::string debug_string(std::string_view text) {
  return quoted(text, is_printable);
}

std::string quoted_escaping_controls(std::string_view text) {
  return quoted(text, not_control);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, not_control, false);
  return out;
}

std::string debug_bytes(ByteView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

}  // namespace nimbor::gateway
