#pragma once
// AES-256 in CBC mode over whole blocks; padding is the caller's. Where the CPU has the AES instructions the key
// schedule and the rounds run here, in one short stretch of code: OpenSSL's keyed context set-up walks its
// provider layer, which on a packet that arrives after a pause, caches cold, cost about ten times the cipher's
// work (measured 6.6 us against 0.5 us for a 32-byte token). Elsewhere the rounds are OpenSSL's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbor::crypto {

enum class AesBackend { Instructions, OpenSsl };

// The backends this CPU can run, the fastest first.
const std::vector<AesBackend>& aes_backends();

// One key and one chain: each `run` goes on from the last block of the one before. The key schedule is
// overwritten when the object goes. OpenSSL's rounds use the thread's context for the direction, so only one
// object per direction may be alive on a thread at a time.
class Aes256Cbc {
 public:
  Aes256Cbc(bool encrypt, std::span<const std::uint8_t, 32> key, const std::uint8_t* iv,
            AesBackend backend = aes_backends().front());
  ~Aes256Cbc();
  Aes256Cbc(const Aes256Cbc&) = delete;
  Aes256Cbc& operator=(const Aes256Cbc&) = delete;

  // `length` is a multiple of 16. `out` may be `in` itself, not a part of it elsewhere.
  void run(const std::uint8_t* in, std::size_t length, std::uint8_t* out);

 private:
  bool encrypt_;
  AesBackend backend_;
  // The round keys for this direction (instructions), and the last ciphertext block.
  alignas(16) std::array<std::uint8_t, 15 * 16> round_keys_{};
  alignas(16) std::array<std::uint8_t, 16> chain_{};
};

}  // namespace nimbor::crypto
