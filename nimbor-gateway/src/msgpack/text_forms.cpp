/*
 * Does the UTF-8 checking and number layout behind the decoder's messages. find_utf8_fault() walks
 * the bytes and stops at the first fault, which utf8_fault_text() then puts into words.
 * float_text() is independent of both and works by rearranging the characters that to_chars
 * produces.
 */
#include "msgpack/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "nimbor/gateway/utf8.hpp"

namespace nimbor::gateway::msgpack {

std::optional<Utf8Fault> find_utf8_fault(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes are complete on their own and skip the sequence decoder.
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const auto sequence = read_utf8(text, i);
    if (sequence.kind == Utf8Sequence::Kind::Invalid) {
      return Utf8Fault{i, static_cast<std::uint8_t>(sequence.length)};
    }
    if (sequence.kind == Utf8Sequence::Kind::Incomplete) return Utf8Fault{i, std::nullopt};
    i += sequence.length;
  }
  return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
  if (fault.bad_length) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.bad_length) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07", then laid out in plain decimal.
  char buf[64];
  // The shortest scientific form of a double needs at most 24 characters, so the buffer cannot run
  // out.
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int count = static_cast<int>(digits.size());
  // The exponent decides where the point goes. 0.00012 has digits "12" and exponent -4, so three
  // zeros follow "0.". 1500 has digits "15" and exponent 3, so two zeros and ".0" are appended.
  // 12.5 has digits "125" and exponent 1, so the point falls after two digits.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent) + 1);
  }
  return out;
}

}  // namespace nimbor::gateway::msgpack
