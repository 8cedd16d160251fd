/*
 * Checks how a dotted name splits into an app name and aspects, and how a hash or name given as
 * text resolves to a destination hash. The Resolver fixture flattens each outcome into one string,
 * so a test compares the hash with its explanation, or the exact error, in one step. Expected
 * hashes for names come from hash_under, which calls the gateway's hashing functions without going
 * through the resolver.
 */
#include "names.hpp"

#include <gtest/gtest.h>

#include "args.hpp"
#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

// Has to match the identity that SetUp writes to its file, because one test expects this text and
// that file to resolve alike.
const std::string kZeroIdentityHash = "f9813e64ed13b5d4437159fa973bbaf3";

// The identity text must parse as a hash, since the result is dereferenced without a check.
std::string hash_under(const std::string& full_name, const std::string& identity_hash_hex) {
  const auto identity = parse_destination_hash(identity_hash_hex);
  return to_hex(gateway::destination_hash(gateway::name_hash(split_destination_name(full_name)),
                                          gateway::IdentityHash(*identity)));
}

TEST(Names, SplittingKeepsEveryPieceSoTheFullNameIsTheText) {
  struct Case {
    std::string text;
    std::string app;
    std::vector<std::string> aspects;
  };
  // Empty pieces count: "a." has one empty aspect while "bare" has none, and "a..b" keeps an empty
  // aspect before "b". Dropping them would make joining with dots lose part of the text.
  const Case cases[] = {
      {"copy.receive", "copy", {"receive"}},
      {"bare", "bare", {}},
      {"", "", {}},
      {".x", "", {"x"}},
      {"a.", "a", {""}},
      {"a..b", "a", {"", "b"}},
      {"dvntransport.remote.management", "dvntransport", {"remote", "management"}},
  };
  for (const auto& c : cases) {
    const auto name = split_destination_name(c.text);
    EXPECT_EQ(name.app_name, c.app) << c.text;
    EXPECT_EQ(name.aspects, c.aspects) << c.text;
    EXPECT_EQ(gateway::full_destination_name(name), c.text);
  }
  EXPECT_EQ(gateway::full_destination_name(pipe_destination_name()), "pipe.stream");
}

class Resolver : public testing::Test {
 protected:
  void SetUp() override { test::write_file(identity_file_, std::string(64, '\0')); }
  test::ScratchDir dir_;
  // Must stay below dir_, which its initializer uses: members are initialized in order of
  // declaration.
  std::string identity_file_ = dir_.file("id");

  std::string resolve(const std::string& hash_or_name, const std::optional<std::string>& identity) {
    const auto r = resolve_examine_destination(hash_or_name, identity);
    return r ? to_hex(r->hash) + " " + r->resolved_by : "error " + r.error().debug_form();
  }
};

TEST_F(Resolver, AHashIsTakenLiterallyWhateverTheIdentity) {
  const std::string literal = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(resolve("0x00112233445566778899AABBCCDDEEFF", std::nullopt), literal + " literal 32-hex hash");
  // The identity names a file that does not exist, yet no error comes back: a literal hash is
  // resolved without reading it.
  EXPECT_EQ(resolve("00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff", dir_.file("missing")),
            literal + " literal 32-hex hash");
}

TEST_F(Resolver, ANameNeedsAnIdentity) {
  const std::string error = "error \"a dotted name needs --identity <file|hash> to derive the destination under\"";
  EXPECT_EQ(resolve("copy.receive", std::nullopt), error);
  // With 31 digits, one short of a hash, the text is treated as a name.
  EXPECT_EQ(resolve("00112233445566778899aabbccddeef", std::nullopt), error);
}

TEST_F(Resolver, ANameUnderAnIdentityHashOrFile) {
  const std::string expected =
      hash_under("copy.receive", kZeroIdentityHash) + " name \"copy.receive\" under identity " + kZeroIdentityHash;
  EXPECT_EQ(resolve("copy.receive", kZeroIdentityHash), expected);
  EXPECT_EQ(resolve("copy.receive", identity_file_), expected);
  // A hash text is a hash even when a file of that name exists.
  test::write_file(dir_.file(kZeroIdentityHash), std::string(64, '\x01'));
  EXPECT_EQ(resolve("copy.receive", kZeroIdentityHash), expected);
}

TEST_F(Resolver, TheSpecificationIsHashedAsTypedAndShownInItsDebugForm) {
  // Escaping belongs to the shown text alone; the hash covers the bare quotes and the empty aspect
  // after the final dot.
  EXPECT_EQ(
      resolve("say\"hi\".", kZeroIdentityHash),
      hash_under("say\"hi\".", kZeroIdentityHash) + " name \"say\\\"hi\\\".\" under identity " + kZeroIdentityHash);
  EXPECT_EQ(resolve(" x", kZeroIdentityHash),
            hash_under(" x", kZeroIdentityHash) + " name \" x\" under identity " + kZeroIdentityHash);
}

TEST_F(Resolver, IdentityFileErrorsAreReported) {
  EXPECT_EQ(resolve("a.b", dir_.file("missing")),
            "error Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  test::write_file(dir_.file("short"), std::string(63, 'x'));
  EXPECT_EQ(resolve("a.b", dir_.file("short")), "error \"identity file must be 64 bytes, got 63\"");
}

}  // namespace
}  // namespace nimbor::cli
