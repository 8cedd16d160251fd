/*
 * Runs the commands that generate, show and hash identities on files in a scratch directory,
 * comparing printed text, file sizes and modes. The fixture's small wrappers pass through
 * outcome(), which gives the output on success and "error " plus the debug form on failure. Hashes
 * of generated identities differ from run to run, so tests cut them out of the generate line and
 * look for them elsewhere.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/commands.hpp"
#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

class IdCommands : public testing::Test {
 protected:
  void SetUp() override { ::umask(022); }
  test::ScratchDir dir_;

  // The printed text on success, or the error's debug form.
  template <class Run>
  std::string outcome(Run run) {
    CommandResult result;
    std::string out = test::capture_stdout([&] { result = run(); });
    if (!result) {
      // Checked in every test that goes through here: a failing command must not have printed part
      // of its output.
      EXPECT_EQ(out, "") << "nothing is printed before an error";
      return "error " + result.error().debug_form();
    }
    return out;
  }
  std::string generate(const std::string& path, bool force = false) {
    return outcome([&] { return run_id_generate({path, force}); });
  }
  std::string show(const std::string& path) {
    return outcome([&] { return run_id_show({path}); });
  }
  std::string hash(const std::string& identity, const std::string& name) {
    return outcome([&] { return run_id_hash({identity, name}); });
  }
  static std::string printed_hash(const std::string& generate_line) {
    // Takes the 32 characters after the prefix. It relies on a success line; on an error string it
    // would return unrelated text.
    return generate_line.substr(std::string("id: new identity ").size(), 32);
  }
  static unsigned mode_of(const std::string& path) {
    // status() follows links, so for a link this is the mode of its target.
    return static_cast<unsigned>(std::filesystem::status(path).permissions());
  }
};

TEST_F(IdCommands, GenerateWritesAnOwnerOnly64ByteFileThatShowReads) {
  const std::string path = dir_.file("me.id");
  const std::string line = generate(path);
  // The hash is taken from the line itself, so this checks the wording around it; the comparison
  // with show() below checks the hash.
  ASSERT_EQ(line, "id: new identity " + printed_hash(line) + " written to " + path + "\n");
  EXPECT_EQ(test::read_file(path).size(), 64u);
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string shown = show(path);
  // A 16-character label, 32 hash digits and a newline make 49. The key line adds its own
  // 16-character label, 128 characters and a newline, 194 in all.
  EXPECT_EQ(shown.substr(0, 49), "Identity Hash : " + printed_hash(line) + "\n");
  EXPECT_EQ(shown.substr(49, 16), "Public Key    : ");
  EXPECT_EQ(shown.size(), 49u + 16u + 128u + 1u);
}

TEST_F(IdCommands, GenerateRefusesAnExistingPathUnlessForcedAndForcedFilesAreOwnerOnly) {
  const std::string path = dir_.file("me.id");
  const std::string first = generate(path);
  const std::string before = test::read_file(path);
  EXPECT_EQ(generate(path), "error \"identity file " + path + " already exists (use --force to overwrite)\"");
  EXPECT_EQ(test::read_file(path), before);

  // Loosens the mode first, to show that a forced generate sets it back to 0600 rather than
  // keeping what it finds.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  const std::string second = generate(path, true);
  EXPECT_NE(printed_hash(second), printed_hash(first));
  EXPECT_NE(test::read_file(path), before);
  EXPECT_EQ(mode_of(path), 0600u);
  // A directory counts as existing too.
  EXPECT_EQ(generate(dir_.file("")),
            "error \"identity file " + dir_.file("") + " already exists (use --force to overwrite)\"");
}

TEST_F(IdCommands, GenerateIntoAMissingFolderFailsAndCreatesNothing) {
  EXPECT_EQ(generate(dir_.file("no/such.id")),
            "error Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  // The parent folder is not made on the way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("no")));
}

TEST_F(IdCommands, GenerateThroughADanglingLinkCreatesItsTarget) {
  std::filesystem::create_directory(dir_.file("real"));
  // The target is relative, so it resolves against the folder holding the link, not the current
  // directory.
  std::filesystem::create_symlink("real/target.id", dir_.file("link.id"));
  ASSERT_NE(generate(dir_.file("link.id")).find("written to"), std::string::npos);
  // The link must survive: replacing it with a regular file would leave real/ without the
  // identity.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("link.id")));
  EXPECT_EQ(test::read_file(dir_.file("real/target.id")).size(), 64u);
  EXPECT_EQ(std::filesystem::directory_iterator(dir_.file("real"))->path().filename(), "target.id");
}

TEST_F(IdCommands, ShowRefusesOtherLengths) {
  // One byte short and one byte long, the nearest lengths on both sides of 64.
  for (std::size_t n : {63u, 65u}) {
    test::write_file(dir_.file("bad"), std::string(n, 'x'));
    EXPECT_EQ(show(dir_.file("bad")), "error \"identity file must be 64 bytes, got " + std::to_string(n) + "\"");
  }
}

TEST_F(IdCommands, ShowOfTheZeroIdentity) {
  test::write_file(dir_.file("zero"), std::string(64, '\0'));
  EXPECT_EQ(show(dir_.file("zero")).substr(0, 49), "Identity Hash : f9813e64ed13b5d4437159fa973bbaf3\n");
}

TEST_F(IdCommands, HashTakesAnIdentityHashOrAFile) {
  const std::string zero = "f9813e64ed13b5d4437159fa973bbaf3";
  test::write_file(dir_.file("zero"), std::string(64, '\0'));
  const std::string line = hash(zero, "copy.receive");
  // The name and " : " are followed by 32 digits and a newline, hence 33.
  ASSERT_EQ(line.size(), std::string("copy.receive : ").size() + 33);
  // A leading "0x" and a colon between the digits are accepted and do not change the result.
  EXPECT_EQ(hash("0x" + zero.substr(0, 16) + ":" + zero.substr(16), "copy.receive"), line);
  EXPECT_EQ(hash(dir_.file("zero"), "copy.receive"), line);
  // A file named like a hash is not read.
  test::write_file(dir_.file(zero), std::string(64, '\x01'));
  // The bare name has to be relative to count as a hash, so the current directory is moved to
  // where the file of that name lies. The file holds other bytes, so reading it instead should
  // give a different line.
  EXPECT_EQ(outcome([&] {
              std::filesystem::current_path(dir_.file(""));
              return run_id_hash({zero, "copy.receive"});
            }),
            line);
  // 31 digits are a file path.
  EXPECT_EQ(hash(zero.substr(1), "x"), "error Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_NE(hash(zero, "copy.receive.").substr(0, 16), line.substr(0, 16));
  // An empty name is accepted and leaves nothing before the separator.
  EXPECT_EQ(hash(zero, "").substr(0, 3), " : ");
}

}  // namespace
}  // namespace nimbor::cli
