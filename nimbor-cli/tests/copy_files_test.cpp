// The wire forms of `copy` (file metadata, fetch request, declining responses) and the save of a received file:
// its name, the free name beside files already there, links in the save folder, and failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/copy_forms.hpp"
#include "commands/received_file.hpp"
#include "commands/sent_file.hpp"
#include "nimbor/iface/thread_runner.hpp"
#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

using test::capture_stdout;
using test::read_file;
using test::ScratchDir;

// Takes a view, so a plain literal ends at its first NUL; bytes with a NUL inside need a view with
// an explicit length.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Built as text: g++ 12 misreads inserts behind a list-initialised vector as overflows.
Bytes metadata_with(std::initializer_list<std::uint8_t> value_head, std::string_view value) {
  // 0x81 opens a map with one entry and 0xA4 a string of four bytes, the key "name". The caller
  // supplies the head of the value, so a test can declare a length that does not match the text.
  std::string out = "\x81\xA4name";
  for (std::uint8_t byte : value_head) out.push_back(static_cast<char>(byte));
  out.append(value);
  return bytes_of(out);
}

// Trailing separators and "." are passed over, so "dir/." gives "dir". A last ".." gives no name
// at all rather than stepping back to the component before it, while earlier ".." parts are simply
// dropped.
TEST(CopyForms, FinalNameIsTheLastOrdinaryComponent) {
  const struct {
    std::string_view path;
    std::optional<std::string> name;
  } cases[] = {
      {"notes.txt", "notes.txt"},
      {"docs/reports/q3.pdf", "q3.pdf"},
      {"./docs//q3.pdf", "q3.pdf"},
      {"dir/", "dir"},
      {"dir/.", "dir"},
      {"../../etc/hosts", "hosts"},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"/.", std::nullopt},
      {"a/b/c.txt", "c.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(final_name(c.path), c.name) << c.path;
}

TEST(CopyForms, FileMetadataCarriesTheNameAsBinary) {
  EXPECT_EQ(encode_file_metadata("notes.txt"), bytes_of("\x81\xA4\x6E\x61\x6D\x65\xC4\x09notes.txt"));
  // 300 is 0x012C and no longer fits the one-byte length of 0xC4, so the two-byte form 0xC5 is
  // due. The value starts at offset 6, after the map byte and the five bytes of the key, and its
  // text at 9.
  const Bytes long_form = encode_file_metadata(std::string(300, 'n'));
  EXPECT_EQ(Bytes(long_form.begin() + 6, long_form.begin() + 9), (Bytes{0xC5, 0x01, 0x2C}));
  EXPECT_EQ(long_form.size(), 9u + 300);
}

TEST(CopyForms, NameFromMetadataReadsTheValueAfterTheKey) {
  Bytes nul_name = metadata_with({0xC4, 3}, std::string_view("a\0b", 3));
  // There is no map header here, just two other bytes before the key. The key is found by
  // searching for its encoded bytes, not by decoding the whole map.
  Bytes offset_key{0x00, 0x01, 0xA4, 'n', 'a', 'm', 'e', 0xA3, 'x', 'y', 'z'};
  const struct {
    const char* label;
    Bytes metadata;
    std::optional<std::string> name;
  } cases[] = {
      {"bin 8", encode_file_metadata("notes.txt"), "notes.txt"},
      {"bin 16", metadata_with({0xC5, 0, 5}, "a.txt"), "a.txt"},
      {"str 8", metadata_with({0xD9, 5}, "b.txt"), "b.txt"},
      {"str 16", metadata_with({0xDA, 0, 5}, "c.txt"), "c.txt"},
      {"fixstr", metadata_with({0xA5}, "d.txt"), "d.txt"},
      {"key anywhere", offset_key, "xyz"},
      {"bytes after the value", metadata_with({0xA1}, "ezzz"), "e"},
      {"a path", encode_file_metadata("../../etc/hosts"), "hosts"},
      {"nested", encode_file_metadata("a/b/c.txt"), "c.txt"},
      {"invalid UTF-8", metadata_with({0xC4, 3}, "a\xFFz"), "a\xEF\xBF\xBDz"},
      {"a NUL byte", nul_name, std::nullopt},
      {"no key", bytes_of("\x81\xA4nome\xA1x"), std::nullopt},
      {"32-bit form", metadata_with({0xC6, 0, 0, 0, 1}, "x"), std::nullopt},
      {"length past the end", metadata_with({0xC4, 9}, "short"), std::nullopt},
      {"key at the end", Bytes{0xA4, 'n', 'a', 'm', 'e'}, std::nullopt},
      {"empty", encode_file_metadata(""), std::nullopt},
      {"dot", encode_file_metadata("."), std::nullopt},
      {"dot dot", encode_file_metadata(".."), std::nullopt},
      {"slash", encode_file_metadata("/"), std::nullopt},
  };
  // Binary and string forms with one or two length bytes are read, and so is the short string
  // form; the 32-bit one is refused. A declared length of 9 over five bytes gives no name, and
  // bytes after the value are ignored. An invalid byte becomes U+FFFD, but a NUL rejects the name.
  // What remains is reduced to its last component, so "../../etc/hosts" gives "hosts".
  for (const auto& c : cases) EXPECT_EQ(name_from_metadata(c.metadata), c.name) << c.label;
}

TEST(CopyForms, FetchRequestIsTheRemotePathAsText) {
  const Bytes short_path = encode_fetch_request("/srv/a.txt");
  // The short string form packs the length into its first byte: 0xA0 plus 10 is 0xAA. It reaches
  // up to 31 bytes, or 0xBF, so 32 needs 0xD9 with a length byte and 300 needs 0xDA with two.
  EXPECT_EQ(short_path[0], 0xAA);
  EXPECT_EQ(Bytes(short_path.begin() + 1, short_path.end()), bytes_of("/srv/a.txt"));
  const Bytes exactly_32 = encode_fetch_request(std::string(32, 'p'));
  EXPECT_EQ(Bytes(exactly_32.begin(), exactly_32.begin() + 2), (Bytes{0xD9, 0x20}));
  const Bytes three_hundred = encode_fetch_request(std::string(300, 'p'));
  EXPECT_EQ(Bytes(three_hundred.begin(), three_hundred.begin() + 3), (Bytes{0xDA, 0x01, 0x2C}));
  EXPECT_EQ(encode_fetch_request(std::string(31, 'p'))[0], 0xBF);
}

TEST(CopyForms, OnlyThreeResponsesDeclineAFetch) {
  EXPECT_EQ(fetch_decline_reason(Bytes{0xC2}), "file not found");
  EXPECT_EQ(fetch_decline_reason(Bytes{0xC0}), "remote error");
  EXPECT_EQ(fetch_decline_reason(Bytes{0xCC, 0xF0}), "fetch not allowed");
  // The match covers the whole response: 0xC2 declines, but 0xC2 followed by another byte does
  // not, and neither does an empty response.
  for (const Bytes& other : {Bytes{0xC3}, Bytes{}, Bytes{0xCC, 0xF1}, Bytes{0xC2, 0x00}}) {
    EXPECT_FALSE(fetch_decline_reason(other));
  }
}

TEST(ReceivedFile, IsSavedUnderItsNameThenTheNextCounter) {
  ScratchDir dir;
  const std::string folder = dir.file("out");
  std::filesystem::create_directory(folder);
  const Bytes data = bytes_of("hello");
  const auto metadata = std::optional<Bytes>(encode_file_metadata("notes.txt"));
  const mode_t previous_mask = ::umask(027);
  for (const char* expected : {"notes.txt", "notes.txt.1", "notes.txt.2"}) {
    const std::string printed = capture_stdout([&] { EXPECT_TRUE(save_received_file(folder, data, metadata)); });
    EXPECT_EQ(printed, "copy: saved 5 bytes to " + folder + "/" + expected + "\n");
    EXPECT_EQ(read_file(folder + "/" + expected), "hello");
    struct stat saved {};
    ASSERT_EQ(::stat((folder + "/" + expected).c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode & 0777, 0640u) << "0666 less the umask";
  }
  for (const std::optional<Bytes>& none : {std::optional<Bytes>{}, std::optional<Bytes>(Bytes{1, 2, 3})}) {
    capture_stdout([&] { EXPECT_TRUE(save_received_file(folder + "/", data, none)); });
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/received.bin"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/received.bin.1"));
  capture_stdout([&] { EXPECT_TRUE(save_received_file(folder, data, encode_file_metadata("../../etc/hosts"))); });
  EXPECT_EQ(read_file(folder + "/hosts"), "hello");
  ::umask(previous_mask);
}

// The name is the sender's: printed, its control characters are escaped; on disk it stays as sent.
TEST(ReceivedFile, TheSavedLineEscapesTheControlsOfTheName) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a\x1b[31mred\nfake line.txt", "a\\u{1b}[31mred\\nfake line.txt"},
      {"del\x7f\rx", "del\\u{7f}\\rx"},
      {"c1\u0085\u009b2J", "c1\\u{85}\\u{9b}2J"},
      {"r\u00e9sum\u00e9 \u65e5\u672c \U0001f600.pdf", "r\u00e9sum\u00e9 \u65e5\u672c \U0001f600.pdf"},
      {"say \"hi\" a\\b", "say \"hi\" a\\b"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string folder = dir.file("out\x1b");
    std::filesystem::create_directory(folder);
    const std::string printed =
        capture_stdout([&] { EXPECT_TRUE(save_received_file(folder, bytes_of("hi"), encode_file_metadata(c.name))); });
    // The folder is the user's own text and stands as typed.
    EXPECT_EQ(printed, "copy: saved 2 bytes to " + folder + "/" + c.shown + "\n") << c.shown;
    EXPECT_EQ(read_file(folder + "/" + c.name), "hi") << c.shown;
  }
}

TEST(ReceivedFile, NeverWritesThroughALinkInTheSaveFolder) {
  ScratchDir dir;
  const std::string folder = dir.file("out");
  std::filesystem::create_directory(folder);
  const std::string outside = dir.file("outside.txt");
  // The link points at a file that does not exist yet, so a plain create would follow it and make
  // that file outside the folder. The link must count as a taken name, which moves the save on to
  // the first counter.
  std::filesystem::create_symlink(outside, folder + "/notes.txt");
  capture_stdout([&] { EXPECT_TRUE(save_received_file(folder, bytes_of("x"), encode_file_metadata("notes.txt"))); });
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(read_file(folder + "/notes.txt.1"), "x");
}

TEST(ReceivedFile, GivesUpAfterABoundedCounterSearch) {
  ScratchDir dir;
  const std::string folder = dir.file("full");
  std::filesystem::create_directory(folder);
  test::write_file(folder + "/f", "");
  // Takes the plain name and each counter up to the limit, so no free name is left and the search
  // has to end in a failure.
  for (std::uint32_t i = 1; i <= kMaxNameCounter; ++i) test::write_file(folder + "/f." + std::to_string(i), "");
  EXPECT_FALSE(save_received_file(folder, bytes_of("x"), encode_file_metadata("f")));
}

TEST(ReceivedFile, ReportsAFolderThatIsGone) {
  ScratchDir dir;
  // The save does not create a missing folder.
  EXPECT_FALSE(save_received_file(dir.file("missing"), bytes_of("x"), std::nullopt));
}

TEST(ReceivedFile, RemovesAFileItCouldNotWriteWhole) {
  ScratchDir dir;
  // Exceeding the file size limit raises SIGXFSZ, which would end the test process by default.
  // When it is ignored, the write fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards. At 1'000 bytes
  // the file can be started, but its 5'000 bytes cannot be finished.
  small.rlim_cur = 1'000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit is put back before the result is checked, so that it cannot affect anything the
  // checks write.
  const bool saved = save_received_file(dir.file(""), Bytes(5'000, 7), encode_file_metadata("big"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(std::filesystem::exists(dir.file("big")));
}

// Large files go through a mapping, a piece per job; a file refused its blocks falls back to the plain write,
// which fails the same way and leaves nothing behind.
TEST(ReceivedFile, LargeFilesAreWrittenWholeOnManyCores) {
  ScratchDir dir;
  // 9 MiB plus 12'345 bytes is 9'449'529, a multiple of neither a MiB nor a page, so the end of
  // the file is covered by a partial piece.
  Bytes data((9u << 20) + 12'345);
  // The value depends on the position, so a piece written to the wrong place or left as zeros
  // would show in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  iface::ThreadRunner runner;
  capture_stdout([&] { EXPECT_TRUE(save_received_file(dir.file(""), data, encode_file_metadata("big"), runner)); });
  const std::string saved = read_file(dir.file("big"));
  // Compared as one condition so that a failure does not print megabytes of bytes.
  EXPECT_TRUE(Bytes(saved.begin(), saved.end()) == data);

  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // 1 MiB is far below the size of the data, so neither the mapping nor the plain write can
  // finish, and the partial file has to be gone afterwards.
  small.rlim_cur = 1u << 20;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool too_big = save_received_file(dir.file(""), data, encode_file_metadata("too-big"), runner);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(too_big);
  EXPECT_FALSE(std::filesystem::exists(dir.file("too-big")));
}

// Runs the pieces in order and ends the process with `signal` once `before` of them are written: a save
// interrupted in the middle of a large file.
class InterruptingRunner : public gateway::ParallelRunner {
 public:
  InterruptingRunner(int signal, std::size_t before) : signal_(signal), before_(before) {}
  void run(std::size_t count, const std::function<void(std::size_t)>& job) override {
    for (std::size_t i = 0; i < count; ++i) {
      if (i == before_) ::raise(signal_);
      job(i);
    }
  }

 private:
  int signal_;
  std::size_t before_;
};

// Before it is whole, a received file has no name in the folder: a signal that ends the save leaves nothing there,
// neither under the file's name nor under any other.
TEST(ReceivedFile, ASaveEndedByASignalLeavesNothingInTheFolder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    const std::string folder = dir.file("out");
    std::filesystem::create_directory(folder);
    const pid_t child = ::fork();
    if (child == 0) {
      InterruptingRunner runner(signal, 2);
      save_received_file(folder, Bytes(9u << 20, 0x5a), encode_file_metadata("big"), runner);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
}

// A file is read into its payload whether its size is known ahead (a regular file) or not (a pipe), large or
// empty: the payload is the metadata's length and the metadata, then every byte of the file.
TEST(SentFile, IsReadWholeBehindItsMetadataWhateverItsSizeSays) {
  ScratchDir dir;
  std::string large(300'000, 'x');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const Bytes metadata = encode_file_metadata("notes.txt");
  for (const bool piped : {false, true}) {
    for (const std::string& content : {std::string(), std::string("hello"), large}) {
      const std::string path = dir.file(piped ? "pipe" : "file");
      std::filesystem::remove(path);
      std::thread writer;
      if (piped) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([&] { std::ofstream(path, std::ios::binary) << content; });
      } else {
        std::ofstream(path, std::ios::binary) << content;
      }
      auto payload = read_sent_file(path, metadata);
      if (writer.joinable()) writer.join();
      ASSERT_TRUE(payload) << piped << " " << content.size();
      std::string expected{'\0', '\0', static_cast<char>(metadata.size())};
      expected.append(metadata.begin(), metadata.end());
      expected.append(content);
      EXPECT_EQ(std::string(payload->payload().begin(), payload->payload().end()), expected)
          << piped << " " << content.size();
    }
  }
  EXPECT_FALSE(read_sent_file(dir.file("absent"), metadata));
}

}  // namespace
}  // namespace nimbor::cli
