// A stand-in for the node daemon: listens on a Unix socket, logs each connection's request bytes and answers each
// connection by the next step of its script, then exits when the script is done.
//
//   fake-dvnd SOCKET LOG STEP...
//
// Steps (HEX is bytes in hexadecimal):
//   frame:HEX        read the request, answer with a length-prefixed frame whose body is HEX
//   raw:HEX          read the request, answer with exactly these bytes (any length field, garbage, ...)
//   padded:LEN:HEX   read the request, answer with length LEN and a body of HEX padded with zeros to LEN bytes
//   cut:N:HEX        read the request, write the first N bytes of HEX, then close
//   close            close without reading the request
//   hang             read the request and never answer, until the client goes away
//   file:PATH        read the request, answer with a length-prefixed frame whose body is the file's bytes (for
//                    replies too long to pass as an argument)
//
// The socket is bound and listening under a temporary name and then renamed to SOCKET, so a client that sees
// the path can connect at once. Each LOG line is "request " and the hex of what the client sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex.hpp"

namespace {

// Reads up to `count` bytes; fewer when the client closes first.
std::vector<std::uint8_t> read_some(int fd, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, out.data() + got, count - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// One request frame, as far as the client sends it; bodies beyond 1 MiB are not kept.
std::vector<std::uint8_t> read_request(int fd) {
  auto bytes = read_some(fd, 4);
  if (bytes.size() < 4) return bytes;
  const std::uint32_t length = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                               std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
  const auto body = read_some(fd, length < (1u << 20) ? length : (1u << 20));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the client went away: nothing more to say
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> length_prefix(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

void serve(int fd, const std::string& step, FILE* log) {
  if (step == "close") return;
  const auto request = read_request(fd);
  std::fprintf(log, "request %s\n", nimbor::test::hex(request).c_str());
  std::fflush(log);
  const auto colon = step.find(':');
  const std::string kind = step.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (kind == "frame") {
    auto body = nimbor::test::from_hex(rest);
    auto frame = length_prefix(body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    write_all(fd, frame);
  } else if (kind == "file") {
    std::ifstream in(rest, std::ios::binary);
    const std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto frame = length_prefix(body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    write_all(fd, frame);
  } else if (kind == "raw") {
    write_all(fd, nimbor::test::from_hex(rest));
  } else if (kind == "padded" || kind == "cut") {
    const auto second = rest.find(':');
    const std::size_t number = std::stoul(rest.substr(0, second));
    auto bytes = nimbor::test::from_hex(rest.substr(second + 1));
    if (kind == "padded") {
      bytes.resize(number, 0);
      auto frame = length_prefix(number);
      frame.insert(frame.end(), bytes.begin(), bytes.end());
      write_all(fd, frame);
    } else {
      bytes.resize(number < bytes.size() ? number : bytes.size());
      write_all(fd, bytes);
    }
  } else if (kind == "hang") {
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
  } else {
    std::fprintf(stderr, "fake-dvnd: unknown step %s\n", step.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-dvnd SOCKET LOG STEP...\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string path = argv[1];
  const std::string staging = path + "~";
  FILE* log = std::fopen(argv[2], "a");
  if (!log) return 1;

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (staging.size() >= sizeof address.sun_path) return 1;
  std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
  unlink(staging.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      rename(staging.c_str(), path.c_str()) != 0) {
    std::perror("fake-dvnd");
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return 1;
    serve(fd, argv[i], log);
    close(fd);
  }
  unlink(path.c_str());
  return 0;
}
