#pragma once
// One-core libbz2 with the parameters resources use, as the reference the engine's bzip2 is held to.
#include <bzlib.h>

#include <climits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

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

enum class Outcome { Data, Corrupt, TooLarge };

struct Decompressed {
  Outcome outcome;
  Bytes data;
};

// One stream decoded by libbz2 in one call into room for `limit` + 1 bytes, so that going past the limit shows:
// more than `limit` bytes is TooLarge, any error of the stream (an end before the end marker included) Corrupt.
// Bytes after the stream are not read.
inline Decompressed decompress(ByteView stream, std::size_t limit) {
  if (limit >= UINT_MAX) throw std::invalid_argument("libbz2 counts its output in unsigned int");
  auto size = static_cast<unsigned>(limit + 1);
  Bytes out(size);
  char none = 0;
  char* source = stream.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(stream.data()));
  const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size, source,
                                                static_cast<unsigned>(stream.size()), 0, 0);
  if (status == BZ_MEM_ERROR) throw std::bad_alloc();
  if (status == BZ_OUTBUFF_FULL || (status == BZ_OK && size > limit)) return {Outcome::TooLarge, {}};
  if (status != BZ_OK) return {Outcome::Corrupt, {}};
  out.resize(size);
  return {Outcome::Data, std::move(out)};
}

}  // namespace nimbor::libbz2_reference
