#pragma once
// Text checks and forms that the decoder's messages are built from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::gateway::msgpack {

// Where a byte sequence stops being UTF-8: the offset of the bad sequence and its length, or no length when the
// input ends inside a sequence that was valid so far.
struct Utf8Fault {
  std::size_t valid_up_to;
  std::optional<std::uint8_t> bad_length;
};
std::optional<Utf8Fault> find_utf8_fault(ByteView bytes);

// "invalid utf-8 sequence of 1 bytes from index 0" or "incomplete utf-8 byte sequence from index 3".
std::string utf8_fault_text(const Utf8Fault& fault);

// The shortest decimal digits that read back as the same double, laid out without an exponent; ".0" is added to
// a finite value that has no decimal point. Infinities and NaN are "inf", "-inf", "NaN".
std::string float_text(double value);

}  // namespace nimbor::gateway::msgpack
