#include "nimbor/gateway/debug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nimbor/gateway/utf8.hpp"

namespace nimbor::gateway {
namespace {

TEST(DebugString, EscapesAsUsersSeeThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"interface closed", R"("interface closed")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},  // C1 control
      {"a\xe2\x80\x8b"
       "b",
       R"("a\u{200b}b")"},                   // zero width space: a format character
      {"\xc2\xa0", R"("\u{a0}")"},           // no-break space
      {"\xe2\x80\xa8", R"("\u{2028}")"},     // line separator
      {"\xef\xbf\xbe", R"("\u{fffe}")"},     // a noncharacter, unassigned
      {"\xee\x80\x80", R"("\u{e000}")"},     // private use
      {"wait — done…", "\"wait — done…\""},  // printable non-ASCII stands unchanged
      {"5×3 → ü 日本 😀", "\"5×3 → ü 日本 😀\""},
      {" ", "\" \""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_string(text), expected) << expected;
}

TEST(DebugString, CharactersThatExtendTheOneBeforeAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e\u0301", R"("e\u{301}")"},                          // combining acute accent
      {"\u0300\u036f", R"("\u{300}\u{36f}")"},               // both ends of the combining diacritical marks
      {"o\u20dd", R"("o\u{20dd}")"},                         // an enclosing mark
      {"\u09be", R"("\u{9be}")"},                            // a spacing mark that still extends
      {"\uff9e", R"("\u{ff9e}")"},                           // a letter-like modifier that extends
      {"\u0903", "\"\u0903\""},                              // a spacing mark that does not extend stands
      {"\U0001f44d\U0001f3fb", "\"\U0001f44d\U0001f3fb\""},  // so does an emoji modifier
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_string(text), expected) << expected;
}

TEST(QuotedEscapingControls, EscapesControlCharactersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say \"hi\" a\\b", R"("say \"hi\" a\\b")"},
      {std::string("l1\nl2\r\t\0", 8), R"("l1\nl2\r\t\0")"},
      {"\x01\x1f\x7f\u0085\u009f", R"("\u{1}\u{1f}\u{7f}\u{85}\u{9f}")"},
      {"soft\u00adhyphen", "\"soft\u00adhyphen\""},  // a format character, not a control
      {"e\u0301 \u200b \u00a0 \u2028", "\"e\u0301 \u200b \u00a0 \u2028\""},
      {"\u00a0\u00ff", "\"\u00a0\u00ff\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_escaping_controls(text), expected) << expected;
}

TEST(EscapeControls, EscapesControlCharactersAndLeavesEveryOtherCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "notes.txt"},
      {"a\x1b[31mred\nfake line.txt", R"(a\u{1b}[31mred\nfake line.txt)"},
      {std::string("\0\t\r\x01\x1f", 5), R"(\0\t\r\u{1}\u{1f})"},
      {"del\x7f", R"(del\u{7f})"},
      {"\u0080\u0085\u009b\u009f", R"(\u{80}\u{85}\u{9b}\u{9f})"},  // C1 controls, CSI among them
      {"say \"hi\" a\\b", "say \"hi\" a\\b"},                       // no quoting: these stand
      {"Gr\u00fc\u00dfe \u65e5\u672c \U0001f600 \u00a0\u00ad e\u0301 \u200b",
       "Gr\u00fc\u00dfe \u65e5\u672c \U0001f600 \u00a0\u00ad e\u0301 \u200b"},
      {"a\xff\xc2", R"(a\u{fffd}\u{fffd})"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escape_controls(text), expected) << expected;
}

TEST(DebugString, MalformedBytesShowAsEscapedReplacement) {
  EXPECT_EQ(debug_string("a\xff"
                         "b"),
            R"("a\u{fffd}b")");
  EXPECT_EQ(debug_string("\xc0\xaf"), R"("\u{fffd}\u{fffd}")");              // overlong "/"
  EXPECT_EQ(debug_string("\xe2\x80"), R"("\u{fffd}\u{fffd}")");              // cut short
  EXPECT_EQ(debug_string("\xed\xa0\x80"), R"("\u{fffd}\u{fffd}\u{fffd}")");  // surrogate
  // A real replacement character is printable and stands as it is.
  EXPECT_EQ(debug_string("\xef\xbf\xbd"), "\"\xef\xbf\xbd\"");
}

TEST(Utf8, AcceptsTheShortestFormsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"\xc2\x80", true},               // U+0080, smallest two-byte
      {"\xdf\xbf", true},               // U+07FF
      {"\xe0\xa0\x80", true},           // U+0800
      {"\xed\x9f\xbf", true},           // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},           // U+E000, just above
      {"\xf0\x90\x80\x80", true},       // U+10000
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xc1\xbf", false},              // overlong U+007F
      {"\xe0\x9f\xbf", false},          // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", false},      // overlong U+FFFF
      {"\xed\xa0\x80", false},          // U+D800
      {"\xed\xbf\xbf", false},          // U+DFFF
      {"\xf4\x90\x80\x80", false},      // U+110000
      {"\xf8\x88\x80\x80\x80", false},  // five-byte form
      {"\x80", false},                  // lone continuation
      {"\xc2", false},                  // cut short
      {"\xe2\x82", false},
      {"\xc2\x41", false},  // continuation missing
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << debug_string(text);
}

TEST(DebugBytes, ListsDecimalBytes) {
  const Bytes bytes = {1, 2, 255};
  EXPECT_EQ(debug_bytes(bytes), "[1, 2, 255]");
  EXPECT_EQ(debug_bytes({}), "[]");
}

}  // namespace
}  // namespace nimbor::gateway
