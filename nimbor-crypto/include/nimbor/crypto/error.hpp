#pragma once
// The failures of the token cipher.
#include <cstdint>
#include <string_view>

namespace nimbor::crypto {

enum class CryptoError : std::uint8_t {
  MacMismatch,
  InvalidLength,
  InvalidKey,
};

// "MAC verification failed", ...
std::string_view display(CryptoError error);
// The variant name: MacMismatch, ...
std::string_view debug(CryptoError error);

}  // namespace nimbor::crypto
