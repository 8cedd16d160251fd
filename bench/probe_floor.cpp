// The floor of a probe's round trip on this machine: the same exchange written with plain blocking sockets and
// the same cryptography, and nothing else. A peer process sends an announce-sized frame to every new connection
// at its next tick, every 100 ms as the test peer announces; a client process, new for every round like a probe
// command, connects, takes it, checks one signature (the announce's, outside the time), then times one key
// agreement (the payload's encryption), its send, the peer's key agreement and signature (decryption and proof),
// the reply, and its arrival. What the probe takes beyond this is the tool's own.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "nimbor/crypto/ed25519.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/x25519.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAnnounceSize = 340;
constexpr std::size_t kPayloadPacketSize = 134;
constexpr std::size_t kProofSize = 85;
constexpr auto kAnnounceInterval = std::chrono::milliseconds(100);

struct Keys {
  Keys() : signing(nimbor::crypto::Ed25519SigningKey::generate(random)) {
    random.fill(secret);
    peer_public = nimbor::crypto::x25519_public_key(secret);
  }
  nimbor::crypto::OsRandom random;
  std::array<std::uint8_t, 32> secret{};
  nimbor::crypto::X25519PublicKey peer_public{};
  nimbor::crypto::Ed25519SigningKey signing;
  // What the announce signs, so the client's check is one that holds.
  std::array<std::uint8_t, 32> announced{};
};

void set_no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool read_exactly(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void serve(int listener, const Keys& keys) {
  std::array<std::uint8_t, 4096> buffer{};
  const auto started = Clock::now();
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) ::_exit(0);
    set_no_delay(connection);
    // The connection waits for the next tick, and the peer idles until then, as with the test peer.
    const auto ticks = (Clock::now() - started) / kAnnounceInterval + 1;
    std::this_thread::sleep_until(started + ticks * kAnnounceInterval);
    const auto announce = keys.signing.sign(keys.announced);
    std::copy(announce.begin(), announce.end(), buffer.begin());
    if (::send(connection, buffer.data(), kAnnounceSize, 0) > 0 &&
        read_exactly(connection, buffer.data(), kPayloadPacketSize)) {
      const auto shared = nimbor::crypto::x25519_shared_secret(keys.secret, keys.peer_public);
      const auto proof = keys.signing.sign(shared.view());
      std::copy(proof.begin(), proof.end(), buffer.begin());
      ::send(connection, buffer.data(), kProofSize, 0);
    }
    ::close(connection);
  }
}

// One round in a new process; the time goes back through a pipe. Negative on a failure.
double one_round(const sockaddr_in& address, const Keys& keys) {
  int times[2];
  if (::pipe(times) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(times[0]);
    double elapsed = -1;
    std::array<std::uint8_t, 4096> buffer{};
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      set_no_delay(fd);
      const auto signature = std::span<const std::uint8_t, 64>(buffer.data(), 64);
      if (read_exactly(fd, buffer.data(), kAnnounceSize) &&
          nimbor::crypto::ed25519_verify(keys.signing.public_key(), keys.announced, signature)) {
        const auto start = Clock::now();
        const auto shared = nimbor::crypto::x25519_shared_secret(keys.secret, keys.peer_public);
        std::copy(shared.view().begin(), shared.view().end(), buffer.begin());
        if (::send(fd, buffer.data(), kPayloadPacketSize, 0) > 0 && read_exactly(fd, buffer.data(), kProofSize)) {
          elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
      }
    }
    [[maybe_unused]] const auto written = ::write(times[1], &elapsed, sizeof elapsed);
    ::_exit(0);
  }
  ::close(times[1]);
  double elapsed = -1;
  if (child < 0 || ::read(times[0], &elapsed, sizeof elapsed) != sizeof elapsed) elapsed = -1;
  ::close(times[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return elapsed;
}

void BM_ProbeShapedExchangeOnPlainSockets(benchmark::State& state) {
  const Keys keys;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no listening socket");
    return;
  }
  const pid_t peer = ::fork();
  if (peer == 0) serve(listener, keys);
  ::close(listener);
  for (auto _ : state) {
    const double elapsed = one_round(address, keys);
    if (elapsed < 0) {
      state.SkipWithError("a round failed");
      break;
    }
    state.SetIterationTime(elapsed);
  }
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
}
BENCHMARK(BM_ProbeShapedExchangeOnPlainSockets)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
