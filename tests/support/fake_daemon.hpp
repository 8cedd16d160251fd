#pragma once
// Runs the fake-dvnd tool (tests/tools/fake-daemon) in the background for one test: a Unix socket in a fresh temporary
// folder that answers each connection by the next step of a script (see the tool's own header for the steps).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nimbor::test {

class FakeDaemon {
 public:
  FakeDaemon(const std::string& program, const std::vector<std::string>& steps) {
    char pattern[] = "/tmp/fakedvnd-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    socket_ = dir_ + "/dvnd.sock";
    log_ = dir_ + "/requests.log";
    std::vector<std::string> args = {program, socket_, log_};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket_)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake daemon did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FakeDaemon() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& socket_path() const { return socket_; }
  const std::string& dir() const { return dir_; }

  // The hex of each request received so far, one per connection that sent one.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("request ", 0) == 0) out.push_back(line.substr(8));
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_, socket_, log_;
};

}  // namespace nimbor::test
