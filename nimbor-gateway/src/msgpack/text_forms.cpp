#include "msgpack/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace nimbor::gateway::msgpack {
namespace {

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// One sequence at bytes[i]: its width when it is valid; otherwise width 0 and the length of the bad part (the
// maximal-subpart rule), or `incomplete` when the input ends inside a sequence valid so far.
struct SequenceCheck {
  std::size_t width;
  std::optional<std::uint8_t> fault;
  bool incomplete = false;
};

SequenceCheck check_sequence(ByteView bytes, std::size_t i) {
  const std::uint8_t first = bytes[i];
  const std::size_t left = bytes.size() - i;
  auto second_ok = [first](std::uint8_t second) {
    switch (first) {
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
  };
  std::size_t width = 0;
  if (first < 0x80) return {1, std::nullopt};
  if (first >= 0xC2 && first <= 0xDF)
    width = 2;
  else if (first >= 0xE0 && first <= 0xEF)
    width = 3;
  else if (first >= 0xF0 && first <= 0xF4)
    width = 4;
  else
    return {0, 1};
  for (std::size_t k = 1; k < width; ++k) {
    if (k >= left) return {0, std::nullopt, true};
    const bool ok = k == 1 ? second_ok(bytes[i + 1]) : is_continuation(bytes[i + k]);
    if (!ok) return {0, static_cast<std::uint8_t>(k)};
  }
  return {width, std::nullopt};
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(ByteView bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const auto check = check_sequence(bytes, i);
    if (check.width == 0) return Utf8Fault{i, check.fault};
    i += check.width;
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
