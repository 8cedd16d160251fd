// X25519 key agreement as the tool does it beside libsodium's own, in the same run: a probe waits for two.
#include "nimbor/crypto/x25519.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>

#include "nimbor/crypto/random.hpp"

namespace {

using namespace nimbor;

struct Keys {
  std::array<std::uint8_t, 32> secret{};
  crypto::X25519PublicKey peer{};
  Keys() {
    crypto::OsRandom random;
    std::array<std::uint8_t, 32> other{};
    random.fill(secret);
    random.fill(other);
    peer = crypto::x25519_public_key(other);
  }
};

void BM_X25519SharedSecret(benchmark::State& state) {
  const Keys keys;
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519_shared_secret(keys.secret, keys.peer));
}
BENCHMARK(BM_X25519SharedSecret)->Unit(benchmark::kMicrosecond);

void BM_LibsodiumX25519(benchmark::State& state) {
  const Keys keys;
  std::array<std::uint8_t, 32> shared{};
  for (auto _ : state) benchmark::DoNotOptimize(crypto_scalarmult(shared.data(), keys.secret.data(), keys.peer.data()));
}
BENCHMARK(BM_LibsodiumX25519)->Unit(benchmark::kMicrosecond);

}  // namespace
