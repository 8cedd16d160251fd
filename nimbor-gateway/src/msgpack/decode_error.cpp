/*
 * Builds the texts that explain why decoding failed. An error carries a kind and a detail string,
 * and display() joins the two with wording that depends on the kind. The free functions compose a
 * complete sentence themselves and store it as a Message, which display() returns unchanged.
 */
#include "nimbor/gateway/msgpack/decode_error.hpp"

namespace nimbor::gateway::msgpack {

DecodeError DecodeError::wrong_marker(std::uint8_t marker) {
  return {DecodeErrorKind::WrongMarker, marker_name(marker)};
}

std::string DecodeError::display() const {
  switch (kind_) {
    case DecodeErrorKind::MarkerRead:
      return "IO error while reading marker: " + detail_;
    case DecodeErrorKind::DataRead:
      return "IO error while reading data: " + detail_;
    case DecodeErrorKind::WrongMarker:
      return "wrong msgpack marker " + detail_;
    case DecodeErrorKind::ArrayLength:
      return "array had incorrect length, expected " + detail_;
    case DecodeErrorKind::Message:
      return detail_;
    case DecodeErrorKind::InvalidUtf8:
      return "string found to be invalid utf8: " + detail_;
    case DecodeErrorKind::DepthLimit:
      return "depth limit exceeded";
  }
  return detail_;
}

// The tests run in ascending order, so each needs only an upper bound: 0x93 fails the first two
// and gives "FixArray(3)". Once 0xE0 and above are handled, only 0xC0 to 0xDF remain, and the
// table must keep exactly one name for each of these 32 values, in marker order. For example, 0xD9
// selects entry 25, "Str8".
std::string marker_name(std::uint8_t m) {
  auto with = [](const char* name, int value) { return std::string(name) + "(" + std::to_string(value) + ")"; };
  if (m <= 0x7F) return with("FixPos", m);
  if (m <= 0x8F) return with("FixMap", m & 0x0F);
  if (m <= 0x9F) return with("FixArray", m & 0x0F);
  if (m <= 0xBF) return with("FixStr", m & 0x1F);
  // Negative fix numbers are the byte read as two's complement, so 0xFF gives 255 - 256 = -1 and
  // 0xE0 gives -32.
  if (m >= 0xE0) return with("FixNeg", static_cast<int>(m) - 256);
  static constexpr const char* kNames[] = {
      "Null",    "Reserved", "False",    "True", "Bin8",  "Bin16", "Bin32",   "Ext8",    "Ext16", "Ext32",   "F32",
      "F64",     "U8",       "U16",      "U32",  "U64",   "I8",    "I16",     "I32",     "I64",   "FixExt1", "FixExt2",
      "FixExt4", "FixExt8",  "FixExt16", "Str8", "Str16", "Str32", "Array16", "Array32", "Map16", "Map32",
  };
  return kNames[m - 0xC0];
}

DecodeError invalid_type(std::string_view found, std::string_view expected) {
  return DecodeError::message("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
  return DecodeError::message("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

DecodeError invalid_length(std::uint64_t present, std::string_view expected) {
  return DecodeError::message("invalid length " + std::to_string(present) + ", expected " + std::string(expected));
}

DecodeError missing_field(std::string_view name) {
  return DecodeError::message("missing field `" + std::string(name) + "`");
}

DecodeError duplicate_field(std::string_view name) {
  return DecodeError::message("duplicate field `" + std::string(name) + "`");
}

// The wording follows the number of names: "`a`" for one, "`a` or `b`" for two, and "one of `a`,
// `b`, `c`" for three.
DecodeError unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  std::string expected;
  auto quoted = [](std::string_view name) {
    std::string text(1, '`');
    text.append(name);
    text += '`';
    return text;
  };
  if (names.size() == 1) {
    expected = quoted(names[0]);
  } else if (names.size() == 2) {
    expected = quoted(names[0]) + " or " + quoted(names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += quoted(names[i]);
    }
  }
  return DecodeError::message("unknown variant `" + std::string(given) + "`, expected " + expected);
}

}  // namespace nimbor::gateway::msgpack
