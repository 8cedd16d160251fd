/*
 * Turns wire errors and gateway errors into text in two styles: display gives a readable phrase,
 * debug gives the bare enumerator name. A GatewayError of kind Core or Crypto carries an inner
 * error, and both methods wrap that error's own text; the other kinds need nothing but kind_. A
 * value outside the listed enumerators falls through its switch to a generic text.
 */
#include "nimbor/gateway/error.hpp"

namespace nimbor::gateway {

std::string_view display(WireError error) {
  switch (error) {
    case WireError::Truncated:
      return "buffer truncated";
    case WireError::InvalidValue:
      return "invalid field value";
    case WireError::LengthMismatch:
      return "declared length mismatch";
  }
  return "unknown wire error";
}

std::string_view debug(WireError error) {
  switch (error) {
    case WireError::Truncated:
      return "Truncated";
    case WireError::InvalidValue:
      return "InvalidValue";
    case WireError::LengthMismatch:
      return "LengthMismatch";
  }
  return "Unknown";
}

std::string GatewayError::display() const {
  switch (kind_) {
    case Kind::Core:
      // A Core error must be built with wire_ set, because it is dereferenced unchecked; Crypto
      // relies on crypto_ in the same way.
      return "wire error: " + std::string(gateway::display(*wire_));
    case Kind::Crypto:
      return "crypto error: " + std::string(crypto::display(*crypto_));
    case Kind::BadSignature:
      return "signature verification failed";
    case Kind::AddressMismatch:
      return "announce address mismatch";
    case Kind::Truncated:
      return "truncated";
    case Kind::Decompress:
      return "decompression failed";
    case Kind::UnknownDestination:
      return "unknown destination";
    case Kind::UnknownLink:
      return "unknown or inactive link";
  }
  return "unknown gateway error";
}

std::string GatewayError::debug() const {
  switch (kind_) {
    case Kind::Core:
      // The wrapper keeps Core(Truncated) distinct from the gateway's own Truncated kind.
      return "Core(" + std::string(gateway::debug(*wire_)) + ")";
    case Kind::Crypto:
      return "Crypto(" + std::string(crypto::debug(*crypto_)) + ")";
    case Kind::BadSignature:
      return "BadSignature";
    case Kind::AddressMismatch:
      return "AddressMismatch";
    case Kind::Truncated:
      return "Truncated";
    case Kind::Decompress:
      return "Decompress";
    case Kind::UnknownDestination:
      return "UnknownDestination";
    case Kind::UnknownLink:
      return "UnknownLink";
  }
  return "Unknown";
}

}  // namespace nimbor::gateway
