#pragma once
// One link-layer packet: an immutable, reference-counted buffer that travels between links, loops and the
// engine without copying. Slices share the buffer of the frame they come from.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "nimbor/crypto/bytes.hpp"

namespace nimbor {

class Frame {
 public:
  Frame() = default;
  explicit Frame(Bytes bytes)
      : buffer_(std::make_shared<const Bytes>(std::move(bytes))), offset_(0), size_(buffer_->size()) {}
  static Frame copy_of(ByteView bytes) { return Frame(Bytes(bytes.begin(), bytes.end())); }

  const std::uint8_t* data() const { return buffer_ ? buffer_->data() + offset_ : nullptr; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data(), size_}; }
  operator ByteView() const { return view(); }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }

  // A view of part of this frame that keeps the whole buffer alive.
  Frame slice(std::size_t offset, std::size_t count) const {
    Frame part = *this;
    part.offset_ = offset_ + offset;
    part.size_ = count;
    return part;
  }
  Frame slice(std::size_t offset) const { return slice(offset, size_ - offset); }

  Bytes to_bytes() const { return Bytes(data(), data() + size_); }
  bool shares_buffer_with(const Frame& other) const { return buffer_ == other.buffer_; }

  friend bool operator==(const Frame& a, const Frame& b) {
    return a.size_ == b.size_ && std::equal(a.data(), a.data() + a.size_, b.data());
  }

 private:
  std::shared_ptr<const Bytes> buffer_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace nimbor
