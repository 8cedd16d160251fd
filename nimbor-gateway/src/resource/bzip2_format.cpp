/*
 * Joins separately compressed bzip2 blocks into one stream and supplies the bit reads and block
 * checksum for that work. Blocks may begin and end inside a byte, so they are copied as bit ranges
 * with no padding between them. Only the end of the whole stream is padded.
 */
#include "bzip2_format.hpp"

#include <cstring>

namespace nimbor::gateway::bzip2 {

namespace {

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}();

// Big-endian 64-bit word at `byte`, zero-filled past the end.
std::uint64_t load_word(ByteView data, std::size_t byte) {
  std::uint64_t word = 0;
  if (byte + 8 <= data.size()) {
    std::memcpy(&word, data.data() + byte, 8);
    return __builtin_bswap64(word);
  }
  for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | (byte + i < data.size() ? data[byte + i] : 0u);
  return word;
}

// Appends bits most significant first into a buffer sized up front, 32 bits at a time.
class BitWriter {
 public:
  explicit BitWriter(std::size_t total_bits) : out_((total_bits + 7) / 8 + 4) {}

  // `count` is at most 32.
  void put(std::uint64_t value, unsigned count) {
    // At most 31 held bits plus 32 new ones fit in 64. A value with bits above count would corrupt
    // the held ones.
    held_ = (held_ << count) | value;
    held_count_ += count;
    if (held_count_ >= 32) {
      held_count_ -= 32;
      const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(held_ >> held_count_));
      std::memcpy(out_.data() + size_, &word, 4);
      size_ += 4;
    }
  }

  void append(const BitRange& range) {
    constexpr unsigned kStep = 32;
    std::size_t bit = range.first_bit;
    std::size_t left = range.bit_count;
    for (; left >= kStep; left -= kStep, bit += kStep) put(read_bits(range.source, bit, kStep), kStep);
    if (left > 0) put(read_bits(range.source, bit, static_cast<unsigned>(left)), static_cast<unsigned>(left));
  }

  Bytes finish() && {
    for (; held_count_ >= 8; held_count_ -= 8) out_[size_++] = static_cast<std::uint8_t>(held_ >> (held_count_ - 8));
    // With 13 bits held, the loop writes 8 and the last 5 move left by 3, leaving zeros at the low
    // end.
    if (held_count_ > 0) out_[size_++] = static_cast<std::uint8_t>(held_ << (8 - held_count_));
    out_.resize(size_);
    return std::move(out_);
  }

 private:
  Bytes out_;
  std::size_t size_ = 0;
  std::uint64_t held_ = 0;
  unsigned held_count_ = 0;  // fewer than 32 between calls
};

}  // namespace

// The count must be 1 to 57: 0 would shift by 64, and a start at the last bit of a byte leaves 57
// bits in the word. Bit 13 with count 5 loads from byte 1, then shifts left by 5 and right by 59.
std::uint64_t read_bits(ByteView data, std::size_t bit, unsigned count) {
  return (load_word(data, bit / 8) << (bit % 8)) >> (64 - count);
}

std::uint32_t block_crc(ByteView data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : data) crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ byte];
  return ~crc;
}

Bytes assemble_stream(std::span<const BitRange> blocks, std::uint32_t combined_crc) {
  std::size_t total_bits = kHeaderBits + kTrailerBits;
  for (const BitRange& block : blocks) total_bits += block.bit_count;
  BitWriter writer(total_bits);
  for (const std::uint8_t byte : kHeader) writer.put(byte, 8);
  for (const BitRange& block : blocks) writer.append(block);
  // Split because put takes at most 32 bits at once.
  writer.put(kEndMarker >> 16, 32);
  writer.put(kEndMarker & 0xFFFF, 16);
  writer.put(combined_crc, kCrcBits);
  return std::move(writer).finish();
}

}  // namespace nimbor::gateway::bzip2
