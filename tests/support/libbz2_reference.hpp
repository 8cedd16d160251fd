#pragma once
// One-core libbz2 with the parameters resources use, as the reference the engine's bzip2 is held to.
#include <bzlib.h>

#include <stdexcept>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::libbz2_reference {

inline Bytes compress(ByteView data) {
  auto size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  char none = 0;  // libbz2 refuses a null source even when it is empty
  char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, source, static_cast<unsigned>(data.size()),
                               9, 0, 30) != BZ_OK) {
    throw std::runtime_error("libbz2 could not compress");
  }
  out.resize(size);
  return out;
}

}  // namespace nimbor::libbz2_reference
