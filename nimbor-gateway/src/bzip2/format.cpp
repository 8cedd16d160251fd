/*
 * Computes the CRC of block data and packs blocks of any bit length end to end into one stream.
 * Stream assembly first turns the lengths of header, blocks and trailer into running bit offsets,
 * then has one job per part copy the bytes that part fills alone. Bytes shared by two parts are
 * filled in afterwards on the calling thread, so no two jobs write the same byte.
 */
#include "bzip2/format.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nimbor::gateway::bzip2 {

namespace {

// kCrcTables[k][i]: the CRC step for byte i followed by k zero bytes, so that eight bytes take one step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    tables[0][i] = c;
  }
  // Each table pushes the previous table's result through one more zero byte.
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
    }
  }
  return tables;
}();

// Writes the bytes of `out` that lie wholly within `range` placed `at` bits in; bytes it shares with a neighbour
// are left to the caller.
void write_whole_bytes(MutableByteView out, std::size_t at, const BitRange& range) {
  // The start rounds up and the end rounds down: a part covering bits 77 to 130 writes bytes 10 to
  // 15 and leaves 9 and 16. For a very short part the end can fall below the start, and neither
  // loop runs.
  std::size_t byte = (at + 7) / 8;
  const std::size_t end = (at + range.bit_count) / 8;
  for (; byte + 4 <= end; byte += 4) {
    const auto word =
        __builtin_bswap32(static_cast<std::uint32_t>(read_bits(range.source, range.first_bit + byte * 8 - at, 32)));
    std::memcpy(out.data() + byte, &word, 4);
  }
  for (; byte < end; ++byte)
    out[byte] = static_cast<std::uint8_t>(read_bits(range.source, range.first_bit + byte * 8 - at, 8));
}

}  // namespace

void BlockCrc::add(ByteView data) {
  const auto& t = kCrcTables;
  std::uint32_t crc = state_;
  std::size_t at = 0;
  for (; at + 8 <= data.size(); at += 8) {
    const std::uint8_t* p = data.data() + at;
    crc ^= (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    // The first byte has seven more after it in this step, hence table 7; the last has none, hence
    // table 0. Only the first four bytes meet the old state, which is 32 bits wide.
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; at < data.size(); ++at) crc = (crc << 8) ^ t[0][(crc >> 24) ^ data[at]];
  state_ = crc;
}

std::size_t stream_size(std::span<const BitRange> blocks) {
  std::size_t bits = kHeaderBits + kTrailerBits;
  for (const BitRange& block : blocks) bits += block.bit_count;
  return (bits + 7) / 8;
}

Bytes assemble_stream(std::span<const BitRange> blocks, std::uint32_t combined_crc, ParallelRunner& runner) {
  std::array<std::uint8_t, kTrailerBits / 8> trailer{};
  // The 48-bit marker and the CRC's top 16 bits fill one 64-bit word; the CRC's low 16 bits go in
  // the last two bytes.
  const std::uint64_t marker_and_crc_high = (kEndMarker << 16) | (combined_crc >> 16);
  for (std::size_t i = 0; i < 8; ++i) trailer[i] = static_cast<std::uint8_t>(marker_and_crc_high >> (56 - 8 * i));
  trailer[8] = static_cast<std::uint8_t>(combined_crc >> 8);
  trailer[9] = static_cast<std::uint8_t>(combined_crc);

  std::vector<BitRange> parts;
  parts.reserve(blocks.size() + 2);
  parts.push_back({kHeader, 0, kHeaderBits});
  parts.insert(parts.end(), blocks.begin(), blocks.end());
  parts.push_back({trailer, 0, kTrailerBits});
  // Holds one entry more than there are parts, so part i always ends at entry i + 1.
  std::vector<std::size_t> at{0};
  for (const BitRange& part : parts) at.push_back(at.back() + part.bit_count);

  Bytes out(stream_size(blocks));
  runner.run(parts.size(), [&](std::size_t index) { write_whole_bytes(out, at[index], parts[index]); });
  // A byte where one part ends and the next begins (or the padding does) takes bits from each side.
  for (std::size_t index = 1; index < at.size(); ++index) {
    if (at[index] % 8 == 0) continue;
    const std::size_t byte = at[index] / 8;
    std::uint8_t value = 0;
    // Takes the parts on both sides of the boundary; after the trailer there is only one, and the
    // padding bits stay zero. This relies on no block being so short that three parts meet in one
    // byte.
    for (std::size_t side = index - 1; side <= index && side < parts.size(); ++side) {
      const std::size_t from = std::max(byte * 8, at[side]);
      const std::size_t to = std::min(byte * 8 + 8, at[side + 1]);
      const auto bits =
          read_bits(parts[side].source, parts[side].first_bit + from - at[side], static_cast<unsigned>(to - from));
      // With a boundary at bit 77, byte 9 takes five bits from the left part, shifted up by 3, and
      // three from the right, unshifted.
      value = static_cast<std::uint8_t>(value | (bits << (byte * 8 + 8 - to)));
    }
    out[byte] = value;
  }
  return out;
}

}  // namespace nimbor::gateway::bzip2
