// The named temporary files of file systems without unnamed ones: removed by the signals that end a command,
// each run in a child process that the signal really ends.
#include "removal_on_signal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "scratch_dir.hpp"

namespace nimbor::cli {
namespace {

// The child's wait status after `body`, which normally ends it by a signal.
int run_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(RemovalOnSignal, EachSignalRemovesTheFileAndEndsTheProcessAsItWould) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    test::ScratchDir dir;
    const std::string path = dir.file("temporary");
    const int status = run_in_child([&] {
      test::write_file(path, "partial");
      const RemovalOnSignal removal(path);
      ::raise(signal);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(RemovalOnSignal, AnIgnoredSignalStaysIgnoredAndAReleasedGuardLeavesTheDefaultAction) {
  test::ScratchDir dir;
  const std::string kept = dir.file("kept");
  const std::string released = dir.file("released");
  const int status = run_in_child([&] {
    ::signal(SIGHUP, SIG_IGN);
    test::write_file(kept, "a");
    {
      const RemovalOnSignal removal(kept);
      ::raise(SIGHUP);
    }
    test::write_file(released, "b");
    { const RemovalOnSignal removal(released); }
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(released));
}

TEST(DeferredSignals, ASignalDuringTheFilesCreationWaitsForItsGuard) {
  test::ScratchDir dir;
  const std::string path = dir.file("temporary");
  const int status = run_in_child([&] {
    std::optional<RemovalOnSignal> removal;
    {
      const DeferredSignals deferred;
      ::raise(SIGINT);
      test::write_file(path, "partial");
      removal.emplace(path);
    }
    ::pause();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace nimbor::cli
