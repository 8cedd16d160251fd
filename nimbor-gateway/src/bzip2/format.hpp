#pragma once
// The bit-level layout of a bzip2 stream, as far as joining and splitting streams needs it: the 4-byte header
// "BZh9", blocks that each start with a 48-bit marker and the block's CRC at any bit offset, and a trailer of a
// 48-bit end marker, the combined CRC and zero bits up to a whole byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2 {

inline constexpr std::array<std::uint8_t, 4> kHeader{'B', 'Z', 'h', '9'};
inline constexpr std::size_t kHeaderBits = 32;
inline constexpr std::uint64_t kBlockMarker = 0x314159265359;
inline constexpr std::uint64_t kEndMarker = 0x177245385090;
inline constexpr unsigned kMarkerBits = 48;
inline constexpr unsigned kCrcBits = 32;
inline constexpr std::size_t kTrailerBits = kMarkerBits + kCrcBits;

// `count` bits (1 to 57) of `data` starting `bit` bits in, most significant first; bits past the end read as 0.
inline std::uint64_t read_bits(ByteView data, std::size_t bit, unsigned count) {
  const std::size_t byte = bit / 8;
  std::uint64_t word = 0;
  if (byte + 8 <= data.size()) {
    std::memcpy(&word, data.data() + byte, 8);
    word = __builtin_bswap64(word);
  } else {
    for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | (byte + i < data.size() ? data[byte + i] : 0u);
  }
  return (word << (bit % 8)) >> (64 - count);
}

// The CRC a block carries for the bytes it decodes to (CRC-32, most significant bit first), taken piece by piece.
class BlockCrc {
 public:
  void add(ByteView data);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

// The CRC a block carries for these input bytes.
inline std::uint32_t block_crc(ByteView data) {
  BlockCrc crc;
  crc.add(data);
  return crc.value();
}

// The stream's combined CRC after one more block.
inline std::uint32_t combine_crc(std::uint32_t combined, std::uint32_t block) {
  return ((combined << 1) | (combined >> 31)) ^ block;
}

// A run of bits taken from a stream: its blocks, from the first block marker to where the next marker starts.
struct BitRange {
  ByteView source;
  std::size_t first_bit = 0;
  std::size_t bit_count = 0;
};

// The length in bytes of the stream assemble_stream makes of `blocks`.
std::size_t stream_size(std::span<const BitRange> blocks);

// One stream: the header, the ranges in order, the end marker with `combined_crc`, zero bits to a whole byte. Each
// range is written as a job of its own.
Bytes assemble_stream(std::span<const BitRange> blocks, std::uint32_t combined_crc, ParallelRunner& runner);

}  // namespace nimbor::gateway::bzip2
