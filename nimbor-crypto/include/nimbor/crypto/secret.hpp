#pragma once
// Key material that never outlives its owner: overwritten with zeros when dropped and when moved from, and never
// copied by accident. Moving keeps it safe inside containers that reallocate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/random.hpp"

namespace nimbor::crypto {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(MutableByteView bytes);

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  static SecretBytes random(RandomSource& random) {
    SecretBytes secret;
    random.fill(secret.bytes_);
    return secret;
  }

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(bytes_); }

  std::span<const std::uint8_t, N> view() const { return bytes_; }
  std::span<std::uint8_t, N> mutable_view() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace nimbor::crypto
