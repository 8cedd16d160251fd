// Token cipher and identity encryption throughput, beside the same AES-256-CBC + HMAC-SHA-256 work done
// directly with OpenSSL in the same run; and SHA-256 over a resource's payload.
#include "nimbor/crypto/token.hpp"

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "nimbor/crypto/sha256.hpp"
#include "nimbor/gateway/identity.hpp"

namespace {

using namespace nimbor;

// Byte i is i * 5 + 3 modulo 256, so byte 0 is 3, byte 32 is 163 and byte 51 wraps to 2. The
// OpenSSL loops use the first 32 bytes as the HMAC key and the last 32 as the AES key. Both
// decrypt benchmarks open tokens sealed under this same key, so it must stay fixed.
const std::array<std::uint8_t, 64> kKeyBytes = [] {
  std::array<std::uint8_t, 64> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return k;
}();

Bytes plaintext_of(std::int64_t size) {
  return Bytes(static_cast<std::size_t>(size), 0x5A);
}

void BM_TokenEncrypt(benchmark::State& state) {
  const crypto::Token token = crypto::token_from_key(crypto::DerivedKey(kKeyBytes));
  crypto::OsRandom random;
  const Bytes plaintext = plaintext_of(state.range(0));
  // Allocated once with room for the largest overhead, so the loop reuses one output buffer.
  Bytes out(plaintext.size() + crypto::kTokenMaxOverhead);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::token_encrypt(token, random, plaintext, out));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A token of `size` plaintext bytes under the benchmark key.
Bytes sealed_of(std::int64_t size) {
  const crypto::Token token = crypto::token_from_key(crypto::DerivedKey(kKeyBytes));
  crypto::OsRandom random;
  const Bytes plaintext = plaintext_of(size);
  Bytes sealed(plaintext.size() + crypto::kTokenMaxOverhead);
  // Trimmed to the length actually written, because the OpenSSL decrypt loop finds the MAC by
  // counting back from the end.
  sealed.resize(*crypto::token_encrypt(token, random, plaintext, sealed));
  return sealed;
}

void BM_TokenDecrypt(benchmark::State& state) {
  const crypto::Token token = crypto::token_from_key(crypto::DerivedKey(kKeyBytes));
  const Bytes sealed = sealed_of(state.range(0));
  Bytes out(sealed.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::token_decrypt(token, sealed, out));
  }
  // Counts plaintext bytes, not the longer token, so decrypt rates compare directly with encrypt
  // rates.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same work written straight against OpenSSL: its own padding, one-shot HMAC.
void BM_OpenSslEncrypt(benchmark::State& state) {
  const Bytes plaintext = plaintext_of(state.range(0));
  // The 64 spare bytes are the worst case exactly: 16 of IV, up to 16 of padding and 32 of MAC.
  Bytes out(plaintext.size() + 64);
  std::array<std::uint8_t, 16> iv{};
  for (auto _ : state) {
    // A new IV is drawn in each iteration, so the cost of randomness is part of the measured time.
    crypto::OsRandom().fill(iv);
    std::copy(iv.begin(), iv.end(), out.begin());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKeyBytes.data() + 32, iv.data());
    int n = 0, tail = 0;
    EVP_EncryptUpdate(ctx, out.data() + 16, &n, plaintext.data(), static_cast<int>(plaintext.size()));
    // Writes the padded last block after the n bytes already produced. A plaintext of whole blocks
    // gains a full block: 1,024 bytes give n = 1,024 and tail = 16, so signed_length is 1,056 and
    // the whole token 1,088.
    EVP_EncryptFinal_ex(ctx, out.data() + 16 + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    const std::size_t signed_length = 16 + static_cast<std::size_t>(n + tail);
    unsigned int mac_length = 0;
    // The MAC covers the IV as well as the ciphertext, so the IV must already be at the front of
    // the buffer.
    HMAC(EVP_sha256(), kKeyBytes.data(), 32, out.data(), signed_length, out.data() + signed_length, &mac_length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Reads a token made by token_encrypt, so it depends on that layout: IV, ciphertext, then a
// 32-byte MAC.
void BM_OpenSslDecrypt(benchmark::State& state) {
  const Bytes sealed = sealed_of(state.range(0));
  Bytes out(sealed.size());
  for (auto _ : state) {
    std::array<std::uint8_t, 32> mac{};
    unsigned int mac_length = 0;
    HMAC(EVP_sha256(), kKeyBytes.data(), 32, sealed.data(), sealed.size() - 32, mac.data(), &mac_length);
    if (CRYPTO_memcmp(mac.data(), sealed.data() + sealed.size() - 32, 32) != 0) state.SkipWithError("mac");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKeyBytes.data() + 32, sealed.data());
    int n = 0, tail = 0;
    // The 48 bytes left out are the IV and the MAC: a 1,088-byte token holds 1,040 of ciphertext.
    // The last block is held back until the final call, which checks and strips its padding.
    EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data() + 16, static_cast<int>(sealed.size() - 48));
    EVP_DecryptFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_IdentityEncrypt(benchmark::State& state) {
  crypto::OsRandom random;
  const gateway::Identity recipient = gateway::identity_generate(random);
  const auto public_identity = gateway::identity_public_key(recipient);
  const Bytes plaintext = plaintext_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(gateway::identity_encrypt(public_identity, plaintext, std::nullopt, random));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_IdentityDecrypt(benchmark::State& state) {
  crypto::OsRandom random;
  const gateway::Identity recipient = gateway::identity_generate(random);
  const Bytes plaintext = plaintext_of(state.range(0));
  // Sealed once before timing starts, so the loop measures decryption alone.
  const Bytes sealed =
      *gateway::identity_encrypt(gateway::identity_public_key(recipient), plaintext, std::nullopt, random);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gateway::identity_decrypt(recipient, sealed, {}));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// A resource's hash reads its whole payload through one hasher.
void BM_Sha256(benchmark::State& state) {
  const Bytes payload = plaintext_of(state.range(0));
  for (auto _ : state) {
    // A new hasher for each iteration, so every digest covers the payload exactly once.
    crypto::Sha256 hasher;
    hasher.update(payload);
    benchmark::DoNotOptimize(hasher.finish());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// 16 KiB is what pipe encrypts per piece of standard input.
#define SIZES Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Arg(16 << 20)
// Each token benchmark is registered next to its OpenSSL counterpart with the same sizes, so their
// rows can be compared directly.
BENCHMARK(BM_TokenEncrypt)->SIZES;
BENCHMARK(BM_OpenSslEncrypt)->SIZES;
BENCHMARK(BM_TokenDecrypt)->SIZES;
BENCHMARK(BM_OpenSslDecrypt)->SIZES;
BENCHMARK(BM_IdentityEncrypt)->SIZES;
BENCHMARK(BM_IdentityDecrypt)->SIZES;

}  // namespace
