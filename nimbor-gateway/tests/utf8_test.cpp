/*
 * Checks how one UTF-8 sequence is read at offset 0 of a string. Each table row becomes its own
 * test, run through one shared body. That body compares the result of read_utf8 with the row, then
 * requires decode_utf8 to agree on whether there is a character.
 */
#include "nimbor/gateway/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbor::gateway {
namespace {

struct SequenceCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string text;
  Utf8Sequence::Kind kind;
  // Bytes covered by the result, even without a character: F0 9F 28 80 gives 2, because 28 cannot
  // continue the sequence.
  std::size_t length;
  char32_t code_point;
};

class ReadUtf8 : public ::testing::TestWithParam<SequenceCase> {};

// The bad part of an ill-formed sequence ends where the next character may begin (its maximal subpart).
TEST_P(ReadUtf8, ReadsOneSequence) {
  const auto& c = GetParam();
  const auto got = read_utf8(c.text, 0);
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.length, c.length);
  if (c.kind == Utf8Sequence::Kind::Char) {
    EXPECT_EQ(got.code_point, c.code_point);
  }
  // Invalid and Incomplete must both come back empty here.
  EXPECT_EQ(decode_utf8(c.text, 0).has_value(), c.kind == Utf8Sequence::Kind::Char);
}

using Kind = Utf8Sequence::Kind;
// The second byte's range depends on the lead: E0 needs A0 or above, ED at most 9F, F4 at most 8F.
// Outside it, only the lead is bad, hence length 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUtf8,
    ::testing::Values(SequenceCase{"ascii", "a", Kind::Char, 1, U'a'},
                      SequenceCase{"two_bytes", "\xC3\xA9", Kind::Char, 2, U'\u00E9'},
                      SequenceCase{"three_bytes", "\xE2\x80\xA6", Kind::Char, 3, U'\u2026'},
                      SequenceCase{"four_bytes", "\xF0\x9F\x98\x80", Kind::Char, 4, U'\U0001F600'},
                      SequenceCase{"highest", "\xF4\x8F\xBF\xBF", Kind::Char, 4, U'\U0010FFFF'},
                      SequenceCase{"overlong_two", "\xC0\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"overlong_three", "\xE0\x80\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"surrogate", "\xED\xA0\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"past_the_last", "\xF4\x90\x80\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"lead_out_of_range", "\xF5\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"lone_continuation", "\x80", Kind::Invalid, 1, 0},
                      SequenceCase{"third_byte_not_continuing", "\xF0\x9F\x28\x80", Kind::Invalid, 2, 0},
                      SequenceCase{"fourth_byte_not_continuing", "\xF0\x9F\x98\x28", Kind::Invalid, 3, 0},
                      SequenceCase{"cut_short", "\xF0\x9F\x98", Kind::Incomplete, 3, 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nimbor::gateway
