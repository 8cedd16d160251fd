// Where the identity tool's files land: in place wherever replacing the target would change what writing into it
// does, never as a partial file, with nothing left behind by an interrupted command, and with memory bounded by
// one record whatever the file's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "support/background.hpp"
#include "support/process.hpp"

namespace nimbor::e2e {
namespace {

// A full 16 MiB chunk grows by 96 bytes when encrypted, and a 10-byte rest takes 96 bytes in all,
// so kChunk + 10 bytes become kRecord + 96.
constexpr std::size_t kChunk = std::size_t{16} << 20;
constexpr std::size_t kRecord = kChunk + 96;
const std::string kPermissionDenied =
    "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n";

struct stat stat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Compared before and after a command, the set shows a stray temporary file as an additional name;
// contents need their own check.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Repeatable content in which chunks differ: without i / 251 the sequence would repeat every 256
// bytes. Byte 0 is 0 and byte kChunk is 66841 mod 256 = 25, so a repeated or misplaced chunk
// shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Every file of the folder belongs to the user of unprivileged runs, who may also enter the folder.
void hand_over(const std::string& folder) {
  // The iterator below leaves out the folder itself, so it is handed over here. A failed ASSERT
  // returns from this helper only; the calling test goes on.
  ASSERT_EQ(::chown(folder.c_str(), unprivileged_uid(), static_cast<gid_t>(-1)), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), unprivileged_uid(), static_cast<gid_t>(-1)), 0);
  }
}

class OutputFiles : public testing::Test {
 protected:
  void SetUp() override {
    id_ = dir_.file("me.id");
    message_ = dir_.file("m.txt");
    ASSERT_EQ(dravelin({"id", "generate", id_}).status, 0);
    write_file(message_, "a message\n");
  }
  RunResult as_user(const std::vector<std::string>& args) {
    RunOptions options;
    options.unprivileged = true;
    return dravelin(args, options);
  }

  TempDir dir_;
  std::string id_, message_;
};

// The inode number tells the two ways of writing apart: a file renamed over the target would bring
// its own inode, while writing in place keeps the inode together with its links and owner.
TEST_F(OutputFiles, TargetsThatAReplacementWouldChangeAreWrittenInPlace) {
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // the target, ready; empty where the case cannot be set up
    std::vector<std::string> args;
    bool unprivileged;
    std::size_t size;
  };
  const std::string rsg = message_ + ".rsg";
  const std::string rfe = message_ + ".rfe";
  const Case cases[] = {
      {"a target with another hard link",
       [&] {
         write_file(rfe, "old");
         // The second name raises the link count to 2. Replacing the target would leave this name
         // with the old content.
         std::filesystem::create_hard_link(rfe, dir_.file("twin"));
         return rfe;
       },
       {"id", "encrypt", "-f", id_, message_},
       false,
       96},
      {"a target of another owner",
       [&] {
         if (::geteuid() != 0) return std::string();  // only root can give a file away
         write_file(rsg, "old");
         EXPECT_EQ(::chown(rsg.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
         return rsg;
       },
       {"id", "sign", "--force", id_, message_},
       false,
       230},
      {"a writable target in a folder that refuses new files",
       [&] {
         std::filesystem::create_directory(dir_.file("ro"));
         write_file(dir_.file("ro/m.txt"), "a message\n");
         write_file(dir_.file("ro/m.txt.rsg"), "old");
         hand_over(dir_.path());
         // Mode 0555 forbids adding a name to the folder, while the existing signature can still
         // be opened for writing. Root would bypass the mode, which is why this case runs
         // unprivileged.
         std::filesystem::permissions(dir_.file("ro"), std::filesystem::perms(0555));
         return dir_.file("ro/m.txt.rsg");
       },
       {"id", "sign", "-f", id_, dir_.file("ro/m.txt")},
       true,
       230},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambdas run only here, so the stat below must stay between this call and the command.
    const std::string target = c.prepare();
    if (target.empty()) continue;
    const struct stat before = stat_of(target);
    const auto r = c.unprivileged ? as_user(c.args) : dravelin(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const struct stat after = stat_of(target);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(static_cast<std::size_t>(after.st_size), c.size);
  }
  EXPECT_EQ(read_file(dir_.file("twin")), read_file(rfe));
  EXPECT_EQ(dravelin({"id", "validate", dir_.file("ro/m.txt")}).status, 0);
  std::filesystem::permissions(dir_.file("ro"), std::filesystem::perms(0755));
}

TEST_F(OutputFiles, StandardOutputAsTheTargetGetsTheKeyAndTheLine) {
  const auto piped = dravelin({"id", "generate", "-f", "/dev/stdout"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The 64 key bytes come first, and 32 characters of hash belong between the two adjacent spaces
  // of the literal: 64 + 41 + 32 = 137 bytes.
  ASSERT_EQ(piped.out.size(), 64 + std::string("id: new identity  written to /dev/stdout\n").size() + 32);
  EXPECT_EQ(piped.out.substr(64, 17), "id: new identity ");

  // The shell's file is written in place: the key first, then the line through the shell's descriptor, from the
  // start of the file as well.
  write_file(dir_.file("so.out"), "");
  const auto inode = stat_of(dir_.file("so.out")).st_ino;
  RunOptions in_dir;
  in_dir.cwd = dir_.path();
  const auto redirected =
      run_program("/bin/sh", {"-c", "exec \"$0\" id generate -f so.out > so.out", dravelin_path()}, in_dir);
  ASSERT_EQ(redirected.status, 0) << redirected.err;
  EXPECT_EQ(stat_of(dir_.file("so.out")).st_ino, inode);
  const std::string line = read_file(dir_.file("so.out"));
  EXPECT_EQ(line.substr(0, 17), "id: new identity ");
  // The line starts over the key at offset 0 and is 17 + 32 + 19 = 68 bytes long, so it covers all
  // 64 key bytes and none of them is left behind it.
  EXPECT_EQ(line.substr(49), " written to so.out\n");
}

TEST_F(OutputFiles, AReadOnlyTargetIsRefusedWithTheOpensError) {
  // The decrypt case gets this empty input and still expects the permission error, so the target's
  // refusal must win over whatever the input would cause.
  write_file(message_ + ".rfe", "");
  hand_over(dir_.path());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {dir_.file("new.id"), {"id", "generate", "-f", dir_.file("new.id")}},
      {message_ + ".rsg", {"id", "sign", "-f", id_, message_}},
      {message_ + ".rfe", {"id", "encrypt", "-f", id_, message_}},
      {message_, {"id", "decrypt", "-f", id_, message_ + ".rfe"}},
  };
  for (const auto& [target, args] : cases) {
    SCOPED_TRACE(args[1]);
    if (!std::filesystem::exists(target)) write_file(target, "keep");
    // The user owns both target and folder, so only the 0444 mode stands in the way. Replacing the
    // file by a rename would succeed here; the test demands the refusal instead.
    ASSERT_EQ(::chown(target.c_str(), unprivileged_uid(), static_cast<gid_t>(-1)), 0);
    const std::string before = read_file(target);
    std::filesystem::permissions(target, std::filesystem::perms(0444));
    const auto names = names_in(dir_.path());
    const auto r = as_user(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPermissionDenied);
    EXPECT_EQ(read_file(target), before);
    EXPECT_EQ(names_in(dir_.path()), names);
    std::filesystem::permissions(target, std::filesystem::perms(0644));
  }
}

TEST_F(OutputFiles, AFailureOnTheLastRecordKeepsTheReplacedFileAndAddsNothing) {
  // One full chunk and 10 bytes give two records, so the first can be decrypted before the second
  // fails.
  write_file(message_, pattern(kChunk + 10));
  ASSERT_EQ(dravelin({"id", "encrypt", id_, message_}).status, 0);
  std::string sealed = read_file(message_ + ".rfe");
  ASSERT_EQ(sealed.size(), kRecord + 96);
  // Flips one bit in the middle of the 96-byte last record; the first record, bytes 0 to kRecord -
  // 1, stays intact.
  sealed[kRecord + 50] = static_cast<char>(sealed[kRecord + 50] ^ 1);
  write_file(message_ + ".rfe", sealed);
  write_file(message_, "the file --force would replace");
  const auto names = names_in(dir_.path());

  const auto r = dravelin({"id", "decrypt", "--force", id_, message_ + ".rfe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"the identity could not decrypt this file\"\n");
  EXPECT_EQ(read_file(message_), "the file --force would replace");
  EXPECT_EQ(names_in(dir_.path()), names);
}

// The size of the largest file in the folder that the process holds open, other than its input.
std::size_t largest_open_file(int pid, const std::string& folder) {
  std::size_t largest = 0;
  // The process may already have ended. A missing fd folder then gives an empty listing and a
  // result of 0.
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const std::string link = std::filesystem::read_symlink(fd.path(), ignored);
    struct stat info {};
    // The slash keeps out a folder whose name merely starts the same, and S_ISREG the fifo. stat
    // on the /proc entry reaches the open file itself, so a file without a name in the folder is
    // measured too.
    if (link.starts_with(folder + "/") && ::stat(fd.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      largest = std::max(largest, static_cast<std::size_t>(info.st_size));
    }
  }
  return largest;
}

// A feeder thread supplies a little more than one record through a fifo and then stalls, and the
// signal is sent once the first record's output is seen. SIGPIPE is ignored because writing to a
// fifo whose reader has ended would otherwise kill the test process.
TEST_F(OutputFiles, AnInterruptedCommandLeavesNothingBehind) {
  ::signal(SIGPIPE, SIG_IGN);
  // A first record and a little of the next: the command has written the first one out and waits for more.
  write_file(message_, pattern(kChunk + 1));
  ASSERT_EQ(dravelin({"id", "encrypt", id_, message_}).status, 0);
  const std::string sealed = read_file(message_ + ".rfe");
  // mkfifo fails on an existing path, and the commands run without --force, so both names are
  // cleared first.
  std::filesystem::remove(message_);
  std::filesystem::remove(message_ + ".rfe");
  struct Case {
    const char* command;
    std::string input;
    std::string fed;
  };
  const Case commands[] = {
      {"encrypt", message_, pattern(kChunk + 10)},
      {"decrypt", message_ + ".rfe", sealed.substr(0, kRecord + 10)},
  };
  for (const auto& c : commands) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.command) + " " + strsignal(signal));
      ASSERT_EQ(::mkfifo(c.input.c_str(), 0600), 0);
      const auto names = names_in(dir_.path());
      Background command(dravelin_path(), {"id", c.command, id_, c.input});
      std::promise<void> ended;
      std::thread feeder([&, ended_signal = ended.get_future()] {
        // Opening a fifo for writing blocks until a reader opens it, so this runs beside the main
        // thread, which has to watch the command.
        const int fd = ::open(c.input.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < c.fed.size();) {
          const ssize_t n = ::write(fd, c.fed.data() + at, c.fed.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        // Kept open until the command has ended, so that it waits for the rest.
        ended_signal.wait();
        if (fd >= 0) ::close(fd);
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Waiting for kChunk bytes makes the signal hit a half-done output. Without the deadline, a
      // command that ended early would keep the loop running forever.
      while (largest_open_file(command.pid(), dir_.path()) < kChunk && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_GE(largest_open_file(command.pid(), dir_.path()), kChunk);
      ::kill(command.pid(), signal);
      EXPECT_EQ(command.wait(std::chrono::seconds(60)), 128 + signal);
      // Released only after the command has ended, since closing the fifo earlier would look like
      // the end of input. It must precede join, because the feeder is waiting for it.
      ended.set_value();
      feeder.join();
      EXPECT_EQ(names_in(dir_.path()), names);
      std::filesystem::remove(c.input);
    }
  }
}

class BoundedMemory : public OutputFiles {
 protected:
  static RunOptions limited(std::uint64_t mib) {
    RunOptions options;
    options.address_space_limit = mib << 20;
    return options;
  }
};

TEST_F(BoundedMemory, LargeFilesNeedAboutOneRecordAndRunningOutIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address space";
#endif
  const std::uint64_t base = startup_address_space_mib();
  ASSERT_LT(base, 1024u);
  const std::string content = pattern(std::size_t{64} << 20);
  write_file(message_, content);

  // A signature reads the message a piece at a time: a few MiB beyond the start-up's own.
  const auto signed_run = dravelin({"id", "sign", id_, message_}, limited(base + 8));
  EXPECT_EQ(signed_run.status, 0) << signed_run.err;
  EXPECT_EQ(dravelin({"id", "validate", message_}, limited(base + 8)).status, 0);

  // Encryption holds one chunk and its record; the whole 64 MiB file and its output would need 128 MiB.
  const auto names = names_in(dir_.path());
  // With 8 MiB to spare not even one 16 MiB chunk fits, so the run must fail with a message and
  // leave no output behind.
  const auto short_of_memory = dravelin({"id", "encrypt", id_, message_}, limited(base + 8));
  EXPECT_EQ(short_of_memory.status, 1);
  EXPECT_EQ(short_of_memory.out, "");
  EXPECT_EQ(short_of_memory.err, "Error: \"out of memory\"\n");
  EXPECT_EQ(names_in(dir_.path()), names);

  // One chunk and its record take about 32 MiB, which fits in 48; the 64 MiB of the whole input
  // would not.
  const auto sealed = dravelin({"id", "encrypt", id_, message_}, limited(base + 48));
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  // Decrypting without --force needs a free target, and removing the original makes sure that what
  // is read back comes from the decryption.
  std::filesystem::remove(message_);
  const auto opened = dravelin({"id", "decrypt", id_, message_ + ".rfe"}, limited(base + 48));
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(read_file(message_) == content);
}

}  // namespace
}  // namespace nimbor::e2e
