/*
 * Converts between bytes and hexadecimal text in both directions; hex writes lower-case digits
 * without blanks, which from_hex reads back unchanged, while upper-case digits make from_hex
 * throw.
 */
#pragma once
// Hexadecimal fixtures for tests: published vectors are written in hex.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::test {

inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    throw std::invalid_argument("bad hex fixture");
  };
  // Blanks may group the digits ("81 a3 67 65 74").
  std::string digits;
  for (const char c : hex) {
    if (c != ' ' && c != '\n') digits += c;
  }
  // Counted after blanks are dropped, so "81 a3" has four digits and passes.
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex fixture");
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    out.push_back(static_cast<std::uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline std::string hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Copies nothing, so the text must outlive the view.
inline ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace nimbor::test
