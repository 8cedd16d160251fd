/*
 * Maps each crypto error to fixed text, a readable phrase through `display` and the enumerator's
 * name through `debug`.
 */
#include "nimbor/crypto/error.hpp"

namespace nimbor::crypto {

std::string_view display(CryptoError error) {
  switch (error) {
    case CryptoError::MacMismatch:
      return "MAC verification failed";
    case CryptoError::InvalidLength:
      return "invalid buffer length";
    case CryptoError::InvalidKey:
      return "invalid key material";
  }
  // Reached only by a value that matches no case; leaving out `default` lets compilers warn about
  // an unhandled enumerator.
  return "unknown crypto error";
}

std::string_view debug(CryptoError error) {
  switch (error) {
    case CryptoError::MacMismatch:
      return "MacMismatch";
    case CryptoError::InvalidLength:
      return "InvalidLength";
    case CryptoError::InvalidKey:
      return "InvalidKey";
  }
  return "Unknown";
}

}  // namespace nimbor::crypto
