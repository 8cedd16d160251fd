/*
 * Tests the argument helpers: turning typed text into a destination hash, writing bytes as hex,
 * and loading an identity file. The hash cases run through one parameterised test that folds
 * success and failure into a single string. The identity tests write files into a scratch
 * directory and compare the exact error text, including files whose size cannot be known
 * beforehand.
 */
#include "args.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "hex.hpp"
#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

const std::string kDigits = "00112233445566778899aabbccddeeff";

// One field serves both outcomes, since the test compares hex digits on success and the message on
// failure.
struct HashCase {
  const char* name;
  std::string text;
  std::string expected;  // hex of the bytes, or the error text
};

void PrintTo(const HashCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseDestinationHash : public testing::TestWithParam<HashCase> {};

TEST_P(ParseDestinationHash, GivesTheBytesOrTheError) {
  const auto& c = GetParam();
  const auto parsed = parse_destination_hash(c.text);
  EXPECT_EQ(parsed ? to_hex(*parsed) : parsed.error(), c.expected);
}

// The number is the length left after cleaning, counted in bytes rather than characters.
std::string length_error(int n) {
  return "destination hash must be 32 hex characters, got " + std::to_string(n);
}
const std::string kNotHex = "destination hash is not valid hexadecimal";

// The order of cleaning shows in the lengths. The 0x prefix goes before the separators, so "<0x"
// plus 32 digits and ">" loses its brackets but keeps the prefix, giving 34. White space at the
// ends is stripped in its Unicode sense, yet a tab inside stays and makes 33, and an inner
// no-break space adds its two bytes for 34. Length is checked before the digits: a two-byte letter
// with 30 digits passes as 32 bytes and fails as hexadecimal, while with 31 digits it is reported
// as 33.
INSTANTIATE_TEST_SUITE_P(
    Args, ParseDestinationHash,
    testing::Values(HashCase{"Plain", kDigits, kDigits},
                    HashCase{"UpperCase", "00112233445566778899AABBCCDDEEFF", kDigits},
                    HashCase{"Prefix", "0x" + kDigits, kDigits}, HashCase{"PrefixTwice", "0x0x" + kDigits, kDigits},
                    HashCase{"Blanks", "  \t" + kDigits + "\n ", kDigits},
                    HashCase{"UnicodeWhiteSpace", "\u3000\u00a0\u2028" + kDigits + "\u0085\u200a\u202f", kDigits},
                    HashCase{"PrefixAfterWhiteSpace", " 0x" + kDigits, kDigits},
                    HashCase{"Colons", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", kDigits},
                    HashCase{"HyphensEveryFour", "0011-2233-4455-6677-8899-aabb-ccdd-eeff", kDigits},
                    HashCase{"InnerBlanks", "0011 2233 4455 6677 8899 aabb ccdd eeff", kDigits},
                    HashCase{"AngleBrackets", "<" + kDigits + ">", kDigits},
                    HashCase{"PrefixInsideBrackets", "<0x" + kDigits + ">", length_error(34)},
                    HashCase{"UpperCaseX", "0X" + kDigits, length_error(34)},
                    HashCase{"ThirtyOne", kDigits.substr(1), length_error(31)},
                    HashCase{"ThirtyThree", kDigits + "0", length_error(33)}, HashCase{"Empty", "", length_error(0)},
                    HashCase{"AllBlank", " \t\u3000 ", length_error(0)},
                    HashCase{"InnerTabStays", kDigits.substr(0, 16) + "\t" + kDigits.substr(16), length_error(33)},
                    HashCase{"InnerNoBreakSpaceStays", kDigits.substr(0, 16) + "\u00a0" + kDigits.substr(16),
                             length_error(34)},
                    HashCase{"LetterG", "g" + kDigits.substr(1), kNotHex},
                    HashCase{"TwoByteCharacterIn32Bytes", "\u00e9" + kDigits.substr(2), kNotHex},
                    HashCase{"TwoByteCharacterMakes33", "\u00e9" + kDigits.substr(1), length_error(33)},
                    HashCase{"InvalidUtf8AtTheEnds", "\xff" + kDigits.substr(1), kNotHex}),
    [](const testing::TestParamInfo<HashCase>& p) { return std::string(p.param.name); });

TEST(Args, CleanHashTextRemovesOnlyTheFiveSeparators) {
  // Space, hyphen, colon and the two angle brackets go; the tab and the two-byte letter stay.
  EXPECT_EQ(clean_hash_text("a b-c:d<e>f\tg.h\u00e9"), "abcdef\tg.h\u00e9");
}

TEST(Args, ToHexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_EQ(to_hex(Bytes{0x0a, 0xff, 0x00, 0x10}), "0aff0010");
}

class LoadIdentityFile : public testing::Test {
 protected:
  test::ScratchDir dir_;
  std::string error_of(const std::string& path) {
    auto identity = load_identity_file(path);
    // The debug form puts a plain message in quotes, which is why the expected texts below contain
    // escaped ones.
    return identity ? std::string("loaded") : identity.error().debug_form();
  }
};

TEST_F(LoadIdentityFile, SixtyFourBytesLoad) {
  test::write_file(dir_.file("zero"), std::string(64, '\0'));
  const auto identity = load_identity_file(dir_.file("zero"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(to_hex(gateway::private_identity_hash(*identity)), "f9813e64ed13b5d4437159fa973bbaf3");
}

TEST_F(LoadIdentityFile, OtherLengthsNameTheFullLength) {
  // 63 and 65 sit on either side of the valid length. 66 and 100000 check that the real size is
  // reported, not the point where reading stopped.
  for (std::size_t n : {0u, 1u, 63u, 65u, 66u, 100000u}) {
    test::write_file(dir_.file("f"), std::string(n, 'x'));
    EXPECT_EQ(error_of(dir_.file("f")), "\"identity file must be 64 bytes, got " + std::to_string(n) + "\"") << n;
  }
  // A sparse file of 8 GiB is refused from its size, without reading it.
  ASSERT_EQ(::truncate(dir_.file("f").c_str(), off_t{8} << 30), 0);
  EXPECT_EQ(error_of(dir_.file("f")), "\"identity file must be 64 bytes, got 8589934592\"");
}

TEST_F(LoadIdentityFile, ReadErrorsAreTheOperatingSystemsOwn) {
  // Codes 2 and 21 are ENOENT and EISDIR on Linux; the folder fails with its own error instead of
  // a length of 0.
  EXPECT_EQ(error_of(dir_.file("missing")), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  std::filesystem::create_directory(dir_.file("folder"));
  EXPECT_EQ(error_of(dir_.file("folder")), "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
}

TEST_F(LoadIdentityFile, EndlessDevicesAndWriterlessFifosDoNotHang) {
  // The device never ends, so reading has to stop by itself. One byte past the limit is enough to
  // know the input is too long, hence 65.
  EXPECT_EQ(error_of("/dev/zero"), "\"identity file must be 64 bytes, got 65\"");
  EXPECT_EQ(error_of("/dev/null"), "\"identity file must be 64 bytes, got 0\"");
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of(dir_.file("fifo")), "\"identity file must be 64 bytes, got 0\"");
}

}  // namespace
}  // namespace nimbor::cli
