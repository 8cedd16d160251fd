/*
 * Reads UTF-8 one sequence at a time and turns arbitrary bytes into valid text. decode_utf8() and
 * is_valid_utf8() build on read_utf8(), while utf8_lossy() takes its fault positions from
 * msgpack::find_utf8_fault().
 */
#include "nimbor/gateway/utf8.hpp"

#include "msgpack/text_forms.hpp"

namespace nimbor::gateway {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The range of the second byte depends on the lead: that is what rules out overlong forms, surrogates and
// code points past U+10FFFF.
bool second_fits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

// pos must be inside the text, since the lead byte is read unchecked.
Utf8Sequence read_utf8(std::string_view text, std::size_t pos) {
  using Kind = Utf8Sequence::Kind;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {Kind::Char, lead, 1};
  std::size_t width = 0;
  char32_t code_point = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF; these and stray
  // continuation bytes are Invalid with length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, code_point = lead & 0x07;
  } else {
    return {Kind::Invalid, 0, 1};
  }
  const std::size_t left = text.size() - pos;
  for (std::size_t k = 1; k < width; ++k) {
    // Reached only if the bytes present all fit: E2 82 at the end of the text is Incomplete with
    // length 2.
    if (k >= left) return {Kind::Incomplete, 0, left};
    const auto next = static_cast<unsigned char>(text[pos + k]);
    // The length leaves out the offending byte, so it can be read again as a lead: E2 41 is
    // Invalid with length 1, then 41 is a character.
    if (!(k == 1 ? second_fits(lead, next) : is_continuation(next))) return {Kind::Invalid, 0, k};
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {Kind::Char, code_point, width};
}

std::optional<DecodedChar> decode_utf8(std::string_view text, std::size_t pos) {
  const Utf8Sequence sequence = read_utf8(text, pos);
  if (sequence.kind != Utf8Sequence::Kind::Char) return std::nullopt;
  return DecodedChar{sequence.code_point, sequence.length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decode_utf8(text, i);
    if (!decoded) return false;
    i += decoded->length;
  }
  return true;
}

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto fault = msgpack::find_utf8_fault(bytes);
    if (!fault) {
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      break;
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), fault->valid_up_to);
    out += "\xEF\xBF\xBD";
    // Without a bad_length the whole rest is skipped, so one U+FFFD stands for it and the loop
    // ends.
    const std::size_t skip = fault->bad_length ? *fault->bad_length : bytes.size() - fault->valid_up_to;
    bytes = bytes.subspan(fault->valid_up_to + skip);
  }
  return out;
}

}  // namespace nimbor::gateway
