/*
 * Runs a program in the background with its output captured through two pipes, and finds free
 * ports on the loopback address. The constructor forks the child into its own process group;
 * read_line then takes stdout line by line, while stderr gathers in a buffer whenever wait or
 * error_output drains it. The destructor kills the whole group and reaps the child if wait has not
 * already done so.
 */
#include "support/background.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace nimbor::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting for ever.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Background::Background(const std::string& program, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 0 to 2 lack
  // the flag and survive.
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A group of its own, so that whatever it starts (a shell's pipeline, say) goes with it.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);  // as a shell would start it, whatever the test ignores
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and buffered output inherited from the parent. It is reached
    // only if execv fails.
    _exit(127);
  }
  setpgid(pid_, pid_);  // here too, so that the group exists before either side goes on
  // While the parent held the write ends, its reads would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Lets drain_errors find an empty pipe through EAGAIN instead of blocking.
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Background::~Background() {
  if (pid_ > 0) {
    // Also what it started and left running.
    kill(-pid_, SIGKILL);
    if (!status_) waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Text after the newline stays buffered for the next call. An unfinished last line is not
// returned: output "a\nb" gives "a", then nothing.
std::optional<std::string> Background::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    pollfd fd{out_fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      close(out_fd_);
      out_fd_ = -1;
    } else {
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
}

// wait_ms limits each pause between pieces of output, not the total time.
void Background::drain_errors(int wait_ms) {
  while (err_fd_ >= 0) {
    pollfd fd{err_fd_, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return;
    char buf[4096];
    const ssize_t n = read(err_fd_, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      close(err_fd_);
      err_fd_ = -1;
      return;
    }
    err_buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

int Background::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int wstatus = 0;
    const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == pid_) {
      // Death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      break;
    }
    // The loop goes on after the kill, since the child must still be reaped to obtain its status.
    if (Clock::now() >= deadline) kill(-pid_, SIGKILL);
    // Reading while waiting keeps the child from blocking on a full stderr pipe, and the 10 ms
    // pace the loop.
    drain_errors(10);
  }
  drain_errors(100);
  return *status_;
}

std::string Background::error_output() {
  drain_errors(0);
  return err_buffer_;
}

int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose, and getsockname then reads the choice back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace nimbor::e2e
