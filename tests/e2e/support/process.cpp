#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace nimbor::e2e {

std::string build_dir() {
  return NIMBOR_BUILD_DIR;
}
std::string source_dir() {
  return NIMBOR_SOURCE_DIR;
}
std::string dravelin_path() {
  return build_dir() + "/dravelin";
}

unsigned unprivileged_uid() {
  return geteuid() == 0 ? kNobody : geteuid();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(options.argv0.value_or(program));
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  // A program that ends before reading all its input must not end the test with SIGPIPE: the write fails instead.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across execv, so without this reset the program would not
    // get the usual SIGPIPE behaviour.
    signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 lack O_CLOEXEC and survive execv, while the original pipe ends close
    // there. Otherwise the program would hold a write end of its own input and never see that
    // input end.
    dup2(in_pipe[0], 0);
    if (options.stdout_to_dev_full) {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    // Status 126 marks setup that failed before the program ran, and 127 below an execv that
    // failed. _exit skips the exit handlers and stream buffers copied from the test.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // Groups and group id go first: once setuid has given up root, the process may no longer
    // change them.
    if (options.unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop the child's ends, or its own copies of the write ends would keep the
  // reads below from ever reaching end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // Held apart from in_fd, so that it stays open after the input has been written.
  const int held_input = options.keep_input_open ? fcntl(in_fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write could stall on a full input pipe while the program stalls on a full output
    // pipe, each waiting for the other.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Ends when both outputs reach end of file. Unwritten input alone does not keep it going.
  while (out_fd >= 0 || err_fd >= 0) {
    // Worked out anew on each pass, so the timeout bounds the whole loop, not a single poll.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A failed write, as when the program has closed its input, ends the feeding, but its
        // output is still collected.
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else {
        // End of file or a read error: the -1 leaves this stream out of the next poll.
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  // Done before waitpid, so that a program still reading its input sees it end.
  for (int fd : {in_fd, out_fd, err_fd, held_input}) {
    if (fd >= 0) close(fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A program killed by SIGKILL (signal 9) gives 128 + 9 = 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

RunResult run_tool(const std::string& name, const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(build_dir() + "/" + name, args, options);
}

// Halves the range 1 to 1024 until one value is left, which takes ten runs. The first tries 512
// MiB: success leaves 1 to 512, failure 513 to 1024. This relies on any larger limit working once
// a smaller one does. 1024 itself is never tried, so it is also the result when every run fails.
std::uint64_t startup_address_space_mib() {
  std::uint64_t low = 1, high = 1024;
  while (low < high) {
    RunOptions limited;
    const std::uint64_t mid = (low + high) / 2;
    limited.address_space_limit = mid << 20;
    if (dravelin({"config", "init"}, limited).status == 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dravelin-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so path_ is taken only afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, as a destructor must not
  // throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The file as long as it was when opened, in one read: a file that another process keeps appending to, faster
// than a byte-by-byte read goes under the sanitizers, still has an end.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace nimbor::e2e
