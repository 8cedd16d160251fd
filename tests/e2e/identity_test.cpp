// The offline identity tool through the real binary and its dvnkey short name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

// The tests drive key generation, display, hashing and file encryption by running the binary, then
// check its messages, exit status and the files left on disk. Each test works in its own temporary
// directory and creates the identities it needs first, since later steps read those files.
// Expected texts are built from the paths used and from the hash printed at generation.
const std::string kNotFound = "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n";

// Keeps just the permission bits, dropping the file type. The structure starts zeroed, so a failed
// stat yields 0 and fails a comparison with 0600.
unsigned mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(IdentityTool, GenerateShowAndHashAgreeThroughBothNames) {
  TempDir dir;
  const std::string id = dir.file("me.id");
  const auto generated = run_tool("dvnkey", {"generate", id});
  ASSERT_EQ(generated.status, 0) << generated.err;
  // The literal has two spaces where the 32-digit hash belongs, and the final 1 is the line end.
  // Asserting the length first means the substr below cannot start past the end and throw.
  ASSERT_EQ(generated.out.size(), std::string("id: new identity  written to ").size() + 32 + id.size() + 1);
  const std::string hash = generated.out.substr(17, 32);
  EXPECT_EQ(generated.out, "id: new identity " + hash + " written to " + id + "\n");
  EXPECT_EQ(read_file(id).size(), 64u);
  EXPECT_EQ(mode_of(id), 0600u);

  const auto shown = dravelin({"id", "show", id});
  EXPECT_EQ(shown.status, 0);
  // 49 is the 16-character label, 32 hash digits and the line end; the next label therefore starts
  // at 49.
  EXPECT_EQ(shown.out.substr(0, 49), "Identity Hash : " + hash + "\n");
  EXPECT_EQ(shown.out.substr(49, 16), "Public Key    : ");

  const auto by_file = run_tool("dvnkey", {"hash", id, "copy.receive"});
  // The hash alone gives the same output as the identity file, so no key material is needed for
  // this.
  const auto by_hash = dravelin({"id", "hash", hash, "copy.receive"});
  EXPECT_EQ(by_file.status, 0);
  EXPECT_EQ(by_file.out, by_hash.out);
  EXPECT_EQ(by_file.out.substr(0, 15), "copy.receive : ");
}

// Generated identities differ from run to run and are compared with the tool's own output. A fixed
// file pins the hash itself, so a change in how it is derived shows up here.
TEST(IdentityTool, TheAllZeroIdentityHasItsKnownHash) {
  TempDir dir;
  write_file(dir.file("zero.id"), std::string(64, '\0'));
  const auto shown = run_tool("dvnkey", {"show", dir.file("zero.id")});
  EXPECT_EQ(shown.out.substr(0, 49), "Identity Hash : f9813e64ed13b5d4437159fa973bbaf3\n");
}

TEST(IdentityTool, RefusalsAndErrorsEndWithStatusOneAndPrintNothing) {
  TempDir dir;
  const std::string id = dir.file("me.id");
  ASSERT_EQ(dravelin({"id", "generate", id}).status, 0);
  // Kept to prove later that none of the refused commands touched the file, above all the generate
  // without --force.
  const std::string before = read_file(id);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  write_file(dir.file("short.id"), std::string(63, 'x'));
  // The input m.txt is never created, yet decrypt complains about its suffix, so the name is
  // checked before the file is opened. A missing parent directory is reported, not created.
  const Case cases[] = {
      {{"id", "generate", id}, "Error: \"identity file " + id + " already exists (use --force to overwrite)\"\n"},
      {{"id", "show", dir.file("short.id")}, "Error: \"identity file must be 64 bytes, got 63\"\n"},
      {{"id", "show", dir.file("missing.id")}, kNotFound},
      {{"id", "generate", dir.file("no/such.id")}, kNotFound},
      {{"id", "decrypt", id, dir.file("m.txt")}, "Error: \"the input must be a .rfe file\"\n"},
      {{"id", "encrypt", id, dir.file("missing.txt")}, kNotFound},
  };
  for (const auto& c : cases) {
    const auto r = dravelin(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  EXPECT_EQ(read_file(id), before);
  const auto forced = run_tool("dvnkey", {"generate", "--force", id});
  EXPECT_EQ(forced.status, 0);
  // Forcing replaces the keys, so the bytes must differ.
  EXPECT_NE(read_file(id), before);
}

TEST(IdentityTool, EncryptThenDecryptGivesTheFileBackOnlyToItsRecipient) {
  TempDir dir;
  const std::string me = dir.file("me.id");
  const std::string other = dir.file("other.id");
  ASSERT_EQ(dravelin({"id", "generate", me}).status, 0);
  ASSERT_EQ(dravelin({"id", "generate", other}).status, 0);
  const std::string message = dir.file("note.txt");
  const std::string content = "a short note\n";
  write_file(message, content);

  const auto sealed = dravelin({"id", "encrypt", me, message});
  EXPECT_EQ(sealed.status, 0);
  EXPECT_EQ(sealed.out, "id: encrypted " + message + " -> " + message + ".rfe\n");
  // The 13 bytes of text grow to 96 once encrypted.
  EXPECT_EQ(read_file(message + ".rfe").size(), 96u);

  // Decrypting drops the .rfe suffix to get the output name, which is the original note, still
  // present after encryption.
  const auto exists = dravelin({"id", "decrypt", me, message + ".rfe"});
  EXPECT_EQ(exists.status, 1);
  EXPECT_EQ(exists.err, "Error: \"output file " + message + " already exists (use --force)\"\n");

  // --force gets past the existing-file check, so the failure comes from the key. The note must
  // survive a failed decryption even though overwriting was allowed.
  const auto wrong = dravelin({"id", "decrypt", "--force", other, message + ".rfe"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "Error: \"the identity could not decrypt this file\"\n");
  EXPECT_EQ(read_file(message), content);

  // Without this change the last check would pass even if decrypt wrote nothing.
  write_file(message, "overwritten");
  const auto opened = dravelin({"id", "decrypt", "-f", me, message + ".rfe"});
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, "id: decrypted " + message + ".rfe -> " + message + "\n");
  EXPECT_EQ(read_file(message), content);
}

}  // namespace
}  // namespace nimbor::e2e
