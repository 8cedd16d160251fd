#pragma once
// Reads a fuzz input as a run of records: bytes, big-endian numbers and slices, with zeros and short slices once
// the input runs out, so every input is a valid run.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor::fuzz {

class RecordReader {
 public:
  RecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  ByteView take(std::size_t n) {
    n = std::min(n, size_ - at_);
    ByteView out(data_ + at_, n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace nimbor::fuzz
