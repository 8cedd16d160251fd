// X25519 key agreement and Ed25519 signing through the tool's wrappers, beside the same libsodium calls made
// directly in the same run, so the wrappers show what they add: a probe waits for two agreements and one signature.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>

#include "nimbor/crypto/ed25519.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/crypto/x25519.hpp"

namespace {

using namespace nimbor;

// The peer key comes from a second random secret that is dropped after construction, so the
// agreement runs between two unrelated key pairs.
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
  // The keys are made before the loop, so only the agreement is timed.
  for (auto _ : state) benchmark::DoNotOptimize(crypto::x25519_shared_secret(keys.secret, keys.peer));
}
BENCHMARK(BM_X25519SharedSecret)->Unit(benchmark::kMicrosecond);

void BM_LibsodiumX25519(benchmark::State& state) {
  const Keys keys;
  std::array<std::uint8_t, 32> shared{};
  // The shared secret goes into a buffer reused by every iteration; the value kept alive here is
  // the call's return code.
  for (auto _ : state) benchmark::DoNotOptimize(crypto_scalarmult(shared.data(), keys.secret.data(), keys.peer.data()));
}
BENCHMARK(BM_LibsodiumX25519)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Sign(benchmark::State& state) {
  crypto::OsRandom random;
  const auto key = crypto::Ed25519SigningKey::generate(random);
  // The libsodium benchmark signs the same 32 zero bytes, so message length does not skew the
  // comparison.
  const std::array<std::uint8_t, 32> message{};
  for (auto _ : state) benchmark::DoNotOptimize(key.sign(message));
}
BENCHMARK(BM_Ed25519Sign)->Unit(benchmark::kMicrosecond);

void BM_LibsodiumEd25519Sign(benchmark::State& state) {
  std::array<std::uint8_t, 32> public_key{};
  // libsodium's Ed25519 secret key is 64 bytes, the 32-byte seed followed by the public key.
  std::array<std::uint8_t, 64> secret{};
  crypto_sign_keypair(public_key.data(), secret.data());
  const std::array<std::uint8_t, 32> message{};
  std::array<std::uint8_t, 64> signature{};
  for (auto _ : state) {
    // The null argument skips the length output, as a detached signature is 64 bytes long.
    benchmark::DoNotOptimize(
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data()));
  }
}
BENCHMARK(BM_LibsodiumEd25519Sign)->Unit(benchmark::kMicrosecond);

}  // namespace
