/*
 * Encodes MessagePack into a growing buffer, picking the shortest form for each length and
 * unsigned number. A length above 32 bits cannot be expressed, so head() records it and writes
 * nothing; later calls still append, but finish() returns the failure instead of the bytes. Array
 * and map headers state only a count, and the caller must write that many elements or pairs after
 * them.
 */
#include "nimbor/gateway/msgpack/writer.hpp"

#include <limits>

namespace nimbor::gateway::msgpack {

void Writer::big_endian(std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

// fix_limit 0 means the kind has no fix form; m8 0 means it has no 8-bit length form.
bool Writer::head(std::uint64_t length, std::uint8_t fix_base, std::uint64_t fix_limit, std::uint8_t m8,
                  std::uint8_t m16, std::uint8_t m32) {
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    // Keeps the first failure, so later ones do not replace it.
    if (!failure_) failure_.emplace(length);
    return false;
  }
  // A string of 5 bytes gets 0xA5 and one of 40 gets 0xD9 0x28. An array of 40 has no 8-bit form
  // and gets 0xDC 0x00 0x28.
  if (length < fix_limit) {
    out_.push_back(static_cast<std::uint8_t>(fix_base | length));
  } else if (m8 != 0 && length <= 0xFF) {
    out_.push_back(m8);
    big_endian(length, 1);
  } else if (length <= 0xFFFF) {
    out_.push_back(m16);
    big_endian(length, 2);
  } else {
    out_.push_back(m32);
    big_endian(length, 4);
  }
  return true;
}

void Writer::uint(std::uint64_t value) {
  if (value <= 0x7F) {
    out_.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFF) {
    out_.push_back(0xCC);
    big_endian(value, 1);
  } else if (value <= 0xFFFF) {
    out_.push_back(0xCD);
    big_endian(value, 2);
  } else if (value <= 0xFFFFFFFF) {
    out_.push_back(0xCE);
    big_endian(value, 4);
  } else {
    out_.push_back(0xCF);
    big_endian(value, 8);
  }
}

void Writer::str(std::string_view text) {
  if (head(text.size(), 0xA0, 32, 0xD9, 0xDA, 0xDB)) out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::bin(ByteView bytes) {
  if (head(bytes.size(), 0, 0, 0xC4, 0xC5, 0xC6)) out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::array_header(std::uint64_t count) {
  head(count, 0x90, 16, 0, 0xDC, 0xDD);
}

void Writer::map_header(std::uint64_t count) {
  head(count, 0x80, 16, 0, 0xDE, 0xDF);
}

// Moves the buffer out, so it is callable only on an expiring writer.
Result<Bytes, EncodeError> Writer::finish() && {
  if (failure_) return unexpected(*failure_);
  return std::move(out_);
}

}  // namespace nimbor::gateway::msgpack
