/*
 * Runs the encrypt and decrypt commands on real files in a scratch directory and compares the
 * exact text they print, or the debug form of their error. The fixture generates two identities
 * first; the tests then go through outcome(), which folds a command's result into one string.
 * Encrypting appends ".rfe" to the input path and decrypting strips it, so a file left by an
 * earlier step counts as an existing output: a test must remove it or pass force. The umask,
 * current directory, signal handling and file size limit changed here belong to the whole process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/commands.hpp"
#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

class EncryptedFiles : public testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    // These ASSERTs return from the lambda alone: a failure is recorded, but SetUp carries on.
    test::capture_stdout([&] {
      ASSERT_TRUE(run_id_generate({me_, false}));
      ASSERT_TRUE(run_id_generate({other_, false}));
    });
  }
  // Must stay declared before me_ and other_: members initialise in declaration order, and both
  // paths are built from dir_.
  test::ScratchDir dir_;
  std::string me_ = dir_.file("me.id");
  std::string other_ = dir_.file("other.id");

  template <class Run>
  std::string outcome(Run run) {
    // Declared outside the lambda so that it can be read once the capture has ended. On failure
    // the captured text is dropped.
    CommandResult result;
    std::string out = test::capture_stdout([&] { result = run(); });
    return result ? out : "error " + result.error().debug_form();
  }
  std::string encrypt(const std::string& message, bool force = false) {
    return outcome([&] { return run_id_encrypt({me_, message, force}); });
  }
  std::string decrypt(const std::string& message, bool force = false, const std::string* identity = nullptr) {
    return outcome([&] { return run_id_decrypt({identity ? *identity : me_, message, force}); });
  }
  static std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // As a char, i * 7 alone repeats every 256 bytes. Adding i / 251 shifts later stretches: index
    // 0 gives 0, index 256 gives 1792 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
  }
  // Not recursive: a subdirectory counts as one entry, whatever it holds.
  std::size_t files_in_dir() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.file(""))) ++n;
    return n;
  }
};

TEST_F(EncryptedFiles, SizesFollowTheChunksAndEverySizeRoundTrips) {
  const std::size_t chunk = std::size_t{16} << 20;
  // The sizes fit 80 bytes plus the content padded to the next multiple of 16, with a full extra
  // 16 when it already is one: 15 gives 16 + 80 = 96, 16 gives 32 + 80 = 112. One byte past a
  // chunk costs a further 96, and empty content gives an empty file.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {1, 96}, {15, 96}, {16, 112}, {chunk, chunk + 96}, {chunk + 1, chunk + 96 + 96},
  };
  for (const auto& [plain, sealed] : cases) {
    SCOPED_TRACE(plain);
    const std::string message = dir_.file("m.txt");
    const std::string content = pattern(plain);
    test::write_file(message, content);
    // Forced because the sealed file of the previous case is still there.
    EXPECT_EQ(encrypt(message, true), "id: encrypted " + message + " -> " + message + ".rfe\n");
    EXPECT_EQ(std::filesystem::file_size(message + ".rfe"), sealed);
    // Lets the unforced decrypt below create the output, and proves that the content read back
    // came from the sealed file.
    std::filesystem::remove(message);
    EXPECT_EQ(decrypt(message + ".rfe"), "id: decrypted " + message + ".rfe -> " + message + "\n");
    EXPECT_TRUE(test::read_file(message) == content);
  }
}

TEST_F(EncryptedFiles, EncryptingTwiceDiffersAndBothDecrypt) {
  const std::string message = dir_.file("m.txt");
  test::write_file(message, "hello");
  encrypt(message);
  const std::string first = test::read_file(message + ".rfe");
  encrypt(message, true);
  EXPECT_NE(test::read_file(message + ".rfe"), first);
  EXPECT_EQ(decrypt(message + ".rfe", true), "id: decrypted " + message + ".rfe -> " + message + "\n");
  // Puts the first sealed file back, so the final read checks that one too.
  test::write_file(message + ".rfe", first);
  decrypt(message + ".rfe", true);
  EXPECT_EQ(test::read_file(message), "hello");
}

TEST_F(EncryptedFiles, RefusalsWriteNothing) {
  const std::string message = dir_.file("m.txt");
  test::write_file(message, "hello");
  encrypt(message);
  const std::string sealed = test::read_file(message + ".rfe");
  const std::size_t files = files_in_dir();

  EXPECT_EQ(encrypt(message), "error \"output file " + message + ".rfe already exists (use --force)\"");
  EXPECT_EQ(decrypt(message + ".rfe"), "error \"output file " + message + " already exists (use --force)\"");
  // With the output gone, decrypt gets past the existing-file refusal and reaches the identity
  // check.
  std::filesystem::remove(message);
  EXPECT_EQ(decrypt(message + ".rfe", false, &other_), "error \"the identity could not decrypt this file\"");
  std::string damaged = sealed;
  // Flips one bit and keeps the length. The resulting error is the same as for a wrong identity.
  damaged[60] ^= 1;
  test::write_file(dir_.file("d.rfe"), damaged);
  EXPECT_EQ(decrypt(dir_.file("d.rfe")), "error \"the identity could not decrypt this file\"");
  // No such file exists, yet the suffix error is reported, so the name is checked before the file
  // is opened. The match is case-sensitive and needs the dot.
  EXPECT_EQ(decrypt(dir_.file("m.txt.RFE")), "error \"the input must be a .rfe file\"");
  EXPECT_EQ(decrypt("rfe"), "error \"the input must be a .rfe file\"");
  EXPECT_EQ(files_in_dir(), files);  // d.rfe replaced m.txt
  EXPECT_EQ(test::read_file(message + ".rfe"), sealed);
}

TEST_F(EncryptedFiles, ErrorsComeInTheirOrder) {
  const std::string missing_id = dir_.file("missing.id");
  const std::string not_found = "error Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
  // The identity is loaded before the existing output is noticed.
  test::write_file(dir_.file("a.txt"), "x");
  test::write_file(dir_.file("a.txt.rfe"), "");
  EXPECT_EQ(decrypt(dir_.file("a.txt.rfe"), false, &missing_id), not_found);
  // Called directly because encrypt() is tied to me_. Here too a.txt.rfe exists and force is off,
  // but the missing identity is reported first.
  EXPECT_EQ(outcome([&] { return run_id_encrypt({missing_id, dir_.file("a.txt"), false}); }), not_found);
  EXPECT_EQ(encrypt(dir_.file("nothing.txt")), not_found);
  // An input named just ".rfe" has an empty output name, which cannot be written.
  test::write_file(dir_.file(".rfe"), "");
  EXPECT_EQ(outcome([&] {
              std::filesystem::current_path(dir_.file(""));
              return run_id_decrypt({me_, ".rfe", false});
            }),
            not_found);
}

TEST_F(EncryptedFiles, OutputModesAndLinks) {
  const std::string message = dir_.file("m.txt");
  test::write_file(message, "hello");
  encrypt(message);
  // The umask of 022 from SetUp turns a request for 0666 into 0644.
  EXPECT_EQ(std::filesystem::status(message + ".rfe").permissions(), std::filesystem::perms(0644));
  std::filesystem::permissions(message + ".rfe", std::filesystem::perms(0600));
  encrypt(message, true);
  // A forced overwrite keeps the mode the file already had.
  EXPECT_EQ(std::filesystem::status(message + ".rfe").permissions(), std::filesystem::perms(0600));

  // An output path that is a link is written through to the link's target.
  std::filesystem::create_directory(dir_.file("elsewhere"));
  std::filesystem::create_symlink(dir_.file("elsewhere/sealed"), dir_.file("n.txt.rfe"));
  test::write_file(dir_.file("n.txt"), "linked");
  encrypt(dir_.file("n.txt"), true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("n.txt.rfe")));
  // Six bytes of content pad to 16, plus 80.
  EXPECT_EQ(std::filesystem::file_size(dir_.file("elsewhere/sealed")), 96u);
}

TEST_F(EncryptedFiles, AWriteThatFailsHalfWayLeavesTheOldFileAndNoPartOfTheNew) {
  const std::string message = dir_.file("big.txt");
  test::write_file(message, pattern(100000));
  test::write_file(message + ".rfe", "old content");
  const std::size_t files = files_in_dir();
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with error 27 instead of killing the
  // process.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Keeps the hard limit, so the soft one can be raised again afterwards. The sealed file would
  // need 100096 bytes, about twice what is allowed.
  const rlimit small{50000, limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is held until the limit is restored, so that the checks and their output do not run
  // under it.
  const std::string result = encrypt(message, true);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_EQ(result, "error Os { code: 27, kind: FileTooLarge, message: \"File too large\" }");
  EXPECT_EQ(test::read_file(message + ".rfe"), "old content");
  EXPECT_EQ(files_in_dir(), files);
}

}  // namespace
}  // namespace nimbor::cli
