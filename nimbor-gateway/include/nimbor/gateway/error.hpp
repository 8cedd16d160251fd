#pragma once
// The engine's error values: the header codec's WireError, and GatewayError for every core operation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimbor/crypto/error.hpp"

namespace nimbor::gateway {

enum class WireError : std::uint8_t {
  Truncated,
  InvalidValue,
  LengthMismatch,
};

// "buffer truncated", ...
std::string_view display(WireError error);
// The variant name.
std::string_view debug(WireError error);

class GatewayError {
 public:
  enum class Kind : std::uint8_t {
    Core,
    Crypto,
    BadSignature,
    AddressMismatch,
    Truncated,
    Decompress,
    UnknownDestination,
    UnknownLink,
  };

  GatewayError(WireError error) : kind_(Kind::Core), wire_(error) {}                // NOLINT: wraps implicitly
  GatewayError(crypto::CryptoError error) : kind_(Kind::Crypto), crypto_(error) {}  // NOLINT: wraps implicitly
  static GatewayError bad_signature() { return GatewayError(Kind::BadSignature); }
  static GatewayError address_mismatch() { return GatewayError(Kind::AddressMismatch); }
  static GatewayError truncated() { return GatewayError(Kind::Truncated); }
  static GatewayError decompress() { return GatewayError(Kind::Decompress); }
  static GatewayError unknown_destination() { return GatewayError(Kind::UnknownDestination); }
  static GatewayError unknown_link() { return GatewayError(Kind::UnknownLink); }

  Kind kind() const { return kind_; }
  // The wrapped error of Core and Crypto.
  std::optional<WireError> wire() const { return wire_; }
  std::optional<crypto::CryptoError> crypto() const { return crypto_; }

  // "wire error: buffer truncated", "signature verification failed", ...
  std::string display() const;
  // The variant name, with the wrapped error in parentheses: Crypto(MacMismatch), BadSignature.
  std::string debug() const;

  friend bool operator==(const GatewayError&, const GatewayError&) = default;

 private:
  explicit GatewayError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<WireError> wire_;
  std::optional<crypto::CryptoError> crypto_;
};

}  // namespace nimbor::gateway
