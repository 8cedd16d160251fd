// copy over loopback: a sender to a listener (names, counters, links in the save folder, a lost save), a sender
// to the test peer that withholds its proof, fetches from the test peer's responder, and every error text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/background.hpp"
#include "support/copy_listener.hpp"
#include "support/process.hpp"
#include "support/test_peer.hpp"

namespace nimbor::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Writes two lowercase digits a byte, high nibble first, so the byte 0x6e becomes "6e". The loop
// variable is an unsigned char because a plain char may be signed: a byte such as 0x9b would then
// be negative, and the shift would give an index outside the digits.
std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The file metadata `copy` sends, for a name of up to 255 bytes.
std::string name_metadata_hex(const std::string& name) {
  // The length goes into a single byte ahead of the name: "c.txt" adds 05 and then 632e747874. It
  // counts bytes, not characters, and a longer name would wrap (300 would be written as 2c), so
  // the test of a 300-byte name builds its metadata by hand.
  return "81a46e616d65c4" + hex_of(std::string(1, static_cast<char>(name.size()))) + hex_of(name);
}

// A linear congruential generator with a fixed seed, so each run makes the same bytes and a
// shorter pattern is a prefix of a longer one. The unsigned state wraps modulo 2^32, and the bytes
// come from bits 16 to 23 because the low bits of such a generator repeat after short periods. The
// first state is 3554416254; shifted right by 16 it is 54236, whose low byte, 220, is the first
// byte out.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 12345;
  for (auto& c : out) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

// The sends run one after another against the same listener and save folder, so each result
// depends on the files that the earlier sends left there. Reading a line after each send keeps the
// listener's output in step with the sends.
TEST(CopyToListener, SavesEachFileUnderItsNameThenTheNextCounter) {
  TempDir dir;
  const std::string out = dir.file("out");
  CopyListener listener(out);
  write_file(dir.file("notes.txt"), "first notes\n");
  const auto sent = send(dir.file("notes.txt"), listener);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "copy: sending " + dir.file("notes.txt") + " (12 bytes) to " + listener.destination() + " via " +
                          listener.address() + "\u2026\ncopy: transfer complete\n");
  EXPECT_EQ(listener.next_line(), "copy: saved 12 bytes to " + out + "/notes.txt");
  EXPECT_EQ(read_file(out + "/notes.txt"), "first notes\n");

  // The counter goes behind the whole name, extension included: notes.txt.1, not notes.1.txt.
  for (const char* counter : {".1", ".2"}) {
    ASSERT_EQ(send(dir.file("notes.txt"), listener).status, 0);
    EXPECT_EQ(listener.next_line(), "copy: saved 12 bytes to " + out + "/notes.txt" + counter);
  }
  // Directory parts of the path never travel.
  std::filesystem::create_directories(dir.file("a/b"));
  // An empty file is a case of its own: it must still be transferred, proved and saved, with a
  // count of 0 bytes.
  write_file(dir.file("a/b/report.pdf"), "");
  ASSERT_EQ(send(dir.file("a/./b//report.pdf"), listener).status, 0);
  EXPECT_EQ(listener.next_line(), "copy: saved 0 bytes to " + out + "/report.pdf");
}

// The name is the sender's choice: the listener's line shows its control characters escaped, so a name cannot
// recolour the terminal or forge a second line; on disk the file keeps the name as sent.
TEST(CopyToListener, ANameOfControlCharactersIsPrintedEscapedAndSavedAsSent) {
  TempDir dir;
  const std::string out = dir.file("out");
  CopyListener listener(out);
  const std::string name = "a\x1b[31mred\nfake line.txt";
  write_file(dir.file(name), "colour");
  const auto sent = send(dir.file(name), listener);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(listener.next_line(), "copy: saved 6 bytes to " + out + "/a\\u{1b}[31mred\\nfake line.txt");
  EXPECT_EQ(read_file(out + "/" + name), "colour");
}

// The cases share one listener but have different names, so no counter is added to the saved
// paths. The sizes are 3000003, 2000000 and 1 bytes; the text ends in "end" so that a lost or
// misplaced tail shows among the repeated letters.
TEST(CopyToListener, CarriesLargeAndIncompressibleFilesByteForByte) {
  TempDir dir;
  CopyListener listener(dir.file("out"));
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"text.txt", std::string(3'000'000, 'x') + "end"},
      {"noise.bin", pattern(2'000'000)},
      {"one.byte", "1"},
  };
  for (const auto& c : cases) {
    write_file(dir.file(c.name), c.content);
    const auto sent = send(dir.file(c.name), listener);
    ASSERT_EQ(sent.status, 0) << c.name << sent.err;
    EXPECT_EQ(listener.next_line(),
              "copy: saved " + std::to_string(c.content.size()) + " bytes to " + dir.file("out") + "/" + c.name);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of content on a
    // mismatch.
    EXPECT_TRUE(read_file(dir.file("out") + "/" + c.name) == c.content) << c.name;
  }
}

// The files of `folder` that the process holds open, as /proc shows them: a file not yet named there shows as
// "folder/#inode (deleted)".
bool holds_a_file_in(int pid, const std::string& folder) {
  // Errors are collected here instead of thrown: if the process is gone the listing is empty and
  // the answer is false, and a descriptor closed between the listing and the reading of its link
  // is skipped.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // The added slash keeps a sibling such as "out2" from matching "out". The folder must be
    // spelled as the kernel shows it, as an absolute path with no symbolic links in it.
    if (!error && target.string().starts_with(folder + "/")) return true;
  }
  return false;
}

// A listener ended by SIGTERM while it writes a large file leaves nothing under the file's name, or the whole
// file when the signal came after it was named; never a file of the full size that is mostly zeros.
TEST(CopyToListener, AListenerEndedWhileItSavesLeavesNoPartialFile) {
  TempDir dir;
  const std::string out = dir.file("out");
  CopyListener listener(out);
  // 64 MiB, large enough to make the save take some time, so that the signal can land while it is
  // under way.
  const std::string content(64u << 20, 'x');
  write_file(dir.file("big.txt"), content);
  // Runs in the background because the test has to watch and signal the listener during the
  // transfer. The sender's own result is not checked, as it depends on when the listener ends.
  Background sender(dravelin_path(), {"copy", dir.file("big.txt"), listener.destination(), "--peer", listener.address(),
                                      "--timeout", "60"});
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Polls at short intervals because the file may be open only briefly. The wait ends at the first
  // descriptor seen in the save folder, or at the deadline.
  while (!holds_a_file_in(listener.pid(), out) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100us);
  }
  ASSERT_EQ(::kill(listener.pid(), SIGTERM), 0);
  // 128 + 15 = 143, the shell's convention for a process ended by SIGTERM.
  EXPECT_EQ(listener.wait(10s), 128 + SIGTERM);
  // An empty folder passes, as the loop then has nothing to check. Any entry must have the final
  // name and the full content, so a leftover temporary file fails too.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    EXPECT_EQ(entry.path().filename(), "big.txt");
    EXPECT_TRUE(read_file(entry.path()) == content) << "a partial file under " << entry.path();
  }
}

TEST(CopyToListener, ADanglingLinkInTheSaveFolderIsPassedOver) {
  TempDir dir;
  const std::string out = dir.file("out");
  std::filesystem::create_directories(out);
  // The link's target does not exist, so a check that follows links would call the name free, and
  // creating the file through the link would write outside the save folder. The name has to count
  // as taken, which moves the save on to counter 1.
  std::filesystem::create_symlink(dir.file("outside.txt"), out + "/notes.txt");
  CopyListener listener(out);
  write_file(dir.file("notes.txt"), "data");
  ASSERT_EQ(send(dir.file("notes.txt"), listener).status, 0);
  EXPECT_EQ(listener.next_line(), "copy: saved 4 bytes to " + out + "/notes.txt.1");
  EXPECT_FALSE(std::filesystem::exists(dir.file("outside.txt")));
  EXPECT_EQ(read_file(out + "/notes.txt.1"), "data");
}

TEST(CopyToListener, AFileThatCannotBeSavedIsNotProved) {
  TempDir dir;
  const std::string out = dir.file("out");
  CopyListener listener(out);
  // Removed only once the listener is running, so the transfer itself can go through and the
  // failure comes at the save.
  std::filesystem::remove_all(out);
  write_file(dir.file("notes.txt"), "lost");
  const auto sent = send(dir.file("notes.txt"), listener, {"--timeout", "6"});
  EXPECT_EQ(sent.status, 1);
  // The sender is not told of the failed save: it sees only that no proof comes, and gives up at
  // its own time-out. The cause appears in the listener's errors alone.
  EXPECT_EQ(sent.err, "Error: \"timed out after 6s (no link or transfer)\"\n");
  EXPECT_THAT(sent.out, ::testing::Not(HasSubstr("transfer complete")));
  EXPECT_THAT(listener.errors(), HasSubstr("copy: could not save to " + out + "/notes.txt: No such file or directory"));
}

// Unlike the lost save above, nothing fails on the receiving side here; the missing proof alone
// must keep the sender from reporting success.
TEST(CopySend, AReceiverThatNeverProvesEndsWithTheTimeOut) {
  const TestPeer peer({"--withhold-resource-proof"});
  TempDir dir;
  write_file(dir.file("f.txt"), "abc");
  const auto sent =
      dravelin({"copy", dir.file("f.txt"), peer.destination(), "--peer", peer.address(), "--timeout", "3"});
  EXPECT_EQ(sent.status, 1);
  EXPECT_EQ(sent.err, "Error: \"timed out after 3s (no link or transfer)\"\n");
}

TEST(CopySend, ArgumentAndFileErrorsComeBeforeAnyConnection) {
  TempDir dir;
  write_file(dir.file("f.txt"), "abc");
  // 32 hex digits, the length of a well-formed destination hash, so the cases that pass it fail on
  // the argument named in the error and not on the hash.
  const std::string hash(32, 'a');
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"no file", {"copy"}, "a file to send is required (or pass --listen)"},
      {"no destination", {"copy", dir.file("f.txt")}, "a destination hash is required when sending"},
      {"no peer", {"copy", dir.file("f.txt"), hash}, "--peer <host:port> is required when sending"},
      {"no bind", {"copy", "--listen"}, "--listen requires --bind <host:port>"},
      {"no remote path", {"copy", "--fetch"}, "a remote file path to fetch is required"},
      {"fetch without destination", {"copy", "--fetch", "/srv/a"}, "the listener's destination hash is required"},
      {"fetch without peer", {"copy", "--fetch", "/srv/a", hash}, "--peer <host:port> is required when fetching"},
      {"fetch without identity",
       {"copy", "--fetch", "/srv/a", hash, "--peer", "127.0.0.1:1"},
       "--identity <file> is required when fetching"},
  };
  for (const auto& c : cases) {
    const auto result = dravelin(c.args);
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "Error: \"" + c.error + "\"\n") << c.name;
    // Empty output shows that the run stopped before the "sending" or "fetching" line.
    EXPECT_EQ(result.out, "") << c.name;
  }
  // A missing file is reported before a bad destination; a readable file with a bad destination gives the hash
  // error; neither connects (port 1 would refuse).
  const auto missing = dravelin({"copy", dir.file("none"), "xyz", "--peer", "127.0.0.1:1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
  const auto bad_hash = dravelin({"copy", dir.file("f.txt"), "xyz", "--peer", "127.0.0.1:1"});
  EXPECT_EQ(bad_hash.status, 1);
  EXPECT_THAT(bad_hash.err, ::testing::Not(HasSubstr("Connection refused")));
  EXPECT_EQ(bad_hash.out, "");
  // The counterpart to the bad hash: the same command with a well-formed hash does reach port 1
  // and is refused, which gives the absence of "Connection refused" above its meaning.
  const auto refused = dravelin({"copy", dir.file("f.txt"), hash, "--peer", "127.0.0.1:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Connection refused"));
}

// --- fetch --------------------------------------------------------------------------------------------------

struct Fetcher {
  // Creates the identity file that fetch passes on, and the folder the test peer serves. EXPECT is
  // used because the ASSERT macros return from the function, which a constructor does not allow.
  Fetcher() {
    const auto made = dravelin({"id", "generate", dir.file("me.id")});
    EXPECT_EQ(made.status, 0) << made.err;
    // Takes the 32 hex digits that start at offset 17 of the command's output. A change to the
    // text before them shifts the hash, and output shorter than 17 characters makes substr throw.
    identity_hash = made.out.substr(17, 32);
    std::filesystem::create_directories(dir.file("root"));
  }
  // Runs the command to its end, saving into the "saved" folder of this fixture. Repeated fetches
  // of one name therefore meet the earlier files and get counters.
  RunResult fetch(const TestPeer& peer, const std::string& path, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"copy",   "--fetch",        path,         peer.destination(),
                                  "--peer", peer.address(),   "--identity", dir.file("me.id"),
                                  "--save", dir.file("saved")};
    args.insert(args.end(), more.begin(), more.end());
    return dravelin(args);
  }
  // Takes the options by value and puts the served root in front of them, so the caller's list is
  // left as it was.
  std::vector<std::string> serving(std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"--fetch-root", dir.file("root")});
    return more;
  }
  TempDir dir;
  std::string identity_hash;
};

TEST(CopyFetch, SavesTheFileTheResponderSendsBack) {
  Fetcher f;
  const std::string content = pattern(300'000);
  write_file(f.dir.file("root/report.pdf"), content);
  const TestPeer peer(f.serving({"--fetch-allow", f.identity_hash}));
  const auto fetched = f.fetch(peer, "/srv/files/report.pdf");
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "copy: fetching /srv/files/report.pdf from " + peer.destination() + " via " + peer.address() +
                             "\u2026\ncopy: saved 300000 bytes to " + f.dir.file("saved") + "/report.pdf\n");
  EXPECT_TRUE(read_file(f.dir.file("saved/report.pdf")) == content);
  // The bare name reaches the same served file as the long path did, and the second copy goes to
  // counter 1 by the same rule as in the listener.
  ASSERT_EQ(f.fetch(peer, "report.pdf").status, 0);
  EXPECT_TRUE(std::filesystem::exists(f.dir.file("saved/report.pdf.1")));
}

TEST(CopyFetch, NamesComeFromTheMetadataByTheListenersRules) {
  // The NUL case is written out in hex because a string built from a plain literal would end at
  // the NUL. Names that yield no usable file name fall back to received.bin.
  const struct {
    const char* name;
    std::string metadata_hex;
    std::string saved_as;
  } cases[] = {
      {"a path", name_metadata_hex("../../etc/hosts"), "hosts"},
      {"nested", name_metadata_hex("a/b/c.txt"), "c.txt"},
      {"no name key", "81a46e6f6e65a178", "received.bin"},
      {"a NUL byte", "81a46e616d65c403610062", "received.bin"},
      {"dot dot", name_metadata_hex(".."), "received.bin"},
  };
  // Each case has its own fixture, so "saved" starts without files and three cases can expect
  // received.bin with no counter.
  for (const auto& c : cases) {
    Fetcher f;
    write_file(f.dir.file("root/file"), "payload");
    const TestPeer peer(f.serving({"--fetch-metadata", c.metadata_hex}));
    const auto fetched = f.fetch(peer, "file");
    ASSERT_EQ(fetched.status, 0) << c.name << fetched.err;
    EXPECT_EQ(read_file(f.dir.file("saved/" + c.saved_as)), "payload") << c.name;
    // If the path in the name were followed into /etc, hosts would be taken there already and the
    // counter rule would lead to hosts.1.
    EXPECT_FALSE(std::filesystem::exists("/etc/hosts.1")) << c.name;
  }
}

TEST(CopyFetch, TheSavedLineEscapesTheControlsOfTheName) {
  Fetcher f;
  write_file(f.dir.file("root/file"), "payload");
  // U+009B is a control character beyond ASCII, two bytes long in UTF-8, so an escape that looks
  // only at bytes below 0x20 would miss it. The printable U+00E4 must come through unescaped. The
  // name is 10 bytes long, and that is the length the metadata carries.
  const std::string name = "\u009b2J\rn\u00e4me";
  const TestPeer peer(f.serving({"--fetch-metadata", name_metadata_hex(name)}));
  const auto fetched = f.fetch(peer, "file");
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, "copy: fetching file from " + peer.destination() + " via " + peer.address() +
                             "\u2026\ncopy: saved 7 bytes to " + f.dir.file("saved") + "/\\u{9b}2J\\rn\u00e4me\n");
  EXPECT_EQ(read_file(f.dir.file("saved/" + name)), "payload");
}

// "any" does not exist under the root, yet the reason is "fetch not allowed": the allow list is
// checked before the file is looked up. The folder case names something that exists but cannot be
// read as a file.
TEST(CopyFetch, EndsWithTheReasonOfAResponderThatDeclines) {
  Fetcher f;
  std::filesystem::create_directories(f.dir.file("root/folder"));
  const struct {
    const char* name;
    std::vector<std::string> peer_options;
    std::string path;
    std::string reason;
  } cases[] = {
      {"missing", f.serving(), "/nothing/here", "file not found"},
      {"unreadable", f.serving(), "folder", "remote error"},
      {"off the list", f.serving({"--fetch-allow", std::string(32, '0')}), "any", "fetch not allowed"},
  };
  for (const auto& c : cases) {
    const TestPeer peer(c.peer_options);
    const auto fetched = f.fetch(peer, c.path);
    EXPECT_EQ(fetched.status, 1) << c.name;
    EXPECT_EQ(fetched.err, "Error: \"copy: fetch declined: " + c.reason + "\"\n") << c.name;
  }
  // is_empty throws for a missing path, so this also requires that a declined fetch has created
  // the save folder and left nothing in it.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.file("saved")));
}

// A path as long as one request can carry reaches the responder, which answers at once; one byte more is refused
// before any connection, instead of going out in a frame no peer takes and waiting out the time-out.
TEST(CopyFetch, ARemotePathTooLongForOneFrameIsRefusedAtOnce) {
  Fetcher f;
  const TestPeer peer(f.serving());
  const std::string longest(65'424, 'x');
  const auto fits = f.fetch(peer, longest);
  EXPECT_EQ(fits.status, 1);
  EXPECT_EQ(fits.err, "Error: \"copy: fetch declined: file not found\"\n");

  // A port with no listener: had the command tried to connect first, the error would be a refused
  // connection and not the length message.
  const std::string refusing = "127.0.0.1:" + std::to_string(free_loopback_port());
  const auto refused = dravelin({"copy", "--fetch", longest + "x", peer.destination(), "--peer", refusing, "--identity",
                                 f.dir.file("me.id"), "--save", f.dir.file("saved")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: \"copy: the remote path is 65425 bytes long; one request carries at most 65424\"\n");
  EXPECT_EQ(refused.out, "");
}

TEST(CopyFetch, AFileThatCannotBeSavedEndsWithStatusOne) {
  Fetcher f;
  write_file(f.dir.file("root/file"), "payload");
  // No file system holds a name of 300 bytes.
  const std::string long_name(300, 'n');
  // 300 is 0x012c, which needs two length bytes, so the prefix differs from the one in
  // name_metadata_hex.
  const std::string metadata = "81a46e616d65c5012c" + hex_of(long_name);
  const TestPeer peer(f.serving({"--fetch-metadata", metadata}));
  const auto fetched = f.fetch(peer, "file");
  // Here the command that saves is the one the user ran, so a failed save sets its status
  // directly, with no wait for a time-out as on the sending side.
  EXPECT_EQ(fetched.status, 1);
  EXPECT_THAT(fetched.err, HasSubstr("copy: could not save to " + f.dir.file("saved") + "/" + long_name));
  EXPECT_THAT(fetched.err, HasSubstr("Error: "));
}

TEST(CopyFetch, AListenerAnswersNoFetch) {
  Fetcher f;
  CopyListener listener(f.dir.file("listener"));
  const auto fetched = dravelin({"copy", "--fetch", "/a", listener.destination(), "--peer", listener.address(),
                                 "--identity", f.dir.file("me.id"), "--save", f.dir.file("saved"), "--timeout", "3"});
  EXPECT_EQ(fetched.status, 1);
  EXPECT_EQ(fetched.err, "Error: \"copy: fetch timed out after 3s\"\n");
  // The save folder is there although no answer came, so it is made before the reply is awaited.
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.file("saved")));
}

}  // namespace
}  // namespace nimbor::e2e
