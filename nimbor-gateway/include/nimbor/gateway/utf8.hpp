#pragma once
// Strict UTF-8, the project's one decoder: the shortest form only, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::gateway {

// What the bytes at text[pos] hold.
struct Utf8Sequence {
  enum class Kind {
    Char,        // a character of `length` bytes (1 to 4)
    Invalid,     // an ill-formed sequence whose bad part (its maximal subpart) is `length` bytes (1 to 3)
    Incomplete,  // the text ends inside a sequence that was well-formed so far
  };
  Kind kind;
  char32_t code_point;  // Char only
  std::size_t length;
};
Utf8Sequence read_utf8(std::string_view text, std::size_t pos);

struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes taken from the text, 1 to 4
};

// The character whose encoding starts at text[pos], or nothing when the bytes there are not well-formed.
std::optional<DecodedChar> decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The bytes as text, each bad sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView bytes);

}  // namespace nimbor::gateway
