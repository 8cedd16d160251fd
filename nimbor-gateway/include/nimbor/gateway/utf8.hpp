#pragma once
// Strict UTF-8: the shortest form only, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <optional>
#include <string_view>

namespace nimbor::gateway {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes taken from the text, 1 to 4
};

// The character whose encoding starts at text[pos], or nothing when the bytes there are not well-formed.
std::optional<DecodedChar> decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

}  // namespace nimbor::gateway
