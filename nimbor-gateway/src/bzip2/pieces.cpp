#include "bzip2/pieces.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "bzip2/format.hpp"
#include "bzip2/one_core.hpp"

namespace nimbor::gateway::bzip2 {

namespace {

constexpr std::size_t kLongestRun = 255;
constexpr std::size_t kNextBlockBytes = 2;
// A block of two input bytes takes a few hundred bits: far fewer than this.
constexpr std::size_t kSmallBlockBits = 4096;

// Where the end marker of a whole stream starts: it is followed by the 32-bit CRC and fewer than 8 zero bits.
std::optional<std::size_t> find_trailer(ByteView stream) {
  const std::size_t total = stream.size() * 8;
  for (unsigned pad = 0; pad < 8; ++pad) {
    if (total < kHeaderBits + kTrailerBits + pad) break;
    const std::size_t at = total - pad - kTrailerBits;
    if (read_bits(stream, at, kMarkerBits) == kEndMarker && (pad == 0 || read_bits(stream, total - pad, pad) == 0)) {
      return at;
    }
  }
  return std::nullopt;
}

// The last block marker carrying `crc` within the few bits before `end`.
std::optional<std::size_t> find_last_block(ByteView stream, std::size_t end, std::uint32_t crc) {
  const std::size_t lowest = kHeaderBits + kMarkerBits + kCrcBits;  // past the first block's marker and CRC
  if (end < lowest + kTrailerBits) return std::nullopt;
  const std::size_t from = end - kTrailerBits;
  const std::size_t to = from > lowest + kSmallBlockBits ? from - kSmallBlockBits : lowest;
  for (std::size_t at = from + 1; at-- > to;) {
    if (read_bits(stream, at, kMarkerBits) == kBlockMarker && read_bits(stream, at + kMarkerBits, kCrcBits) == crc) {
      return at;
    }
  }
  return std::nullopt;
}

// Whether the 8 bytes at `at`, the first of which starts a run, are runs of 1 to 3 bytes that all end within them:
// each then takes as many bytes of the block as it has.
bool short_runs_only(const std::uint8_t* at) {
  static_assert(std::endian::native == std::endian::little, "byte k of the word is the k-th byte in memory");
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::uint64_t here = 0;
  std::uint64_t next = 0;
  std::memcpy(&here, at, 8);
  std::memcpy(&next, at + 1, 8);
  const std::uint64_t differ = here ^ next;
  // The high bit of byte k is set exactly when byte k equals byte k + 1.
  const std::uint64_t equal = ~(((differ & kLow7) + kLow7) | differ) & kHigh;
  // A run of four or more has three equal neighbours in a row; the last byte must end its run.
  return (equal & (equal >> 8) & (equal >> 16)) == 0 && (equal >> 56) == 0;
}

struct Piece {
  Bytes stream;
  std::uint32_t crc = 0;
  std::size_t block_bits = 0;  // the block, from bit 32 of the stream
  bool checked = false;
};

// A piece is compressed with the first two bytes of the next one behind it: when the cut is where libbz2 ends the
// block, those bytes make a second, small block, whose start is where the piece's own block ends (a single byte would
// not do: libbz2 takes a last byte into a full block). The last piece is compressed alone and must be one block.
Piece compress_piece(ByteView data, std::span<const std::size_t> starts, std::size_t index) {
  const bool last = index + 1 == starts.size();
  const std::size_t begin = starts[index];
  const std::size_t end = last ? data.size() : starts[index + 1];
  Piece piece;
  piece.crc = block_crc(data.subspan(begin, end - begin));
  piece.stream = *compress_one_core(data.subspan(begin, end - begin + (last ? 0 : kNextBlockBytes)),
                                    std::numeric_limits<std::size_t>::max());
  const ByteView stream = piece.stream;
  if (stream.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), stream.begin()) ||
      read_bits(stream, kHeaderBits, kMarkerBits) != kBlockMarker ||
      read_bits(stream, kHeaderBits + kMarkerBits, kCrcBits) != piece.crc) {
    return piece;
  }
  const std::optional<std::size_t> trailer = find_trailer(stream);
  if (!trailer) return piece;
  const auto stored = static_cast<std::uint32_t>(read_bits(stream, *trailer + kMarkerBits, kCrcBits));
  std::size_t block_end = *trailer;
  std::uint32_t expected = combine_crc(0, piece.crc);
  if (!last) {
    const std::uint32_t next_crc = block_crc(data.subspan(end, kNextBlockBytes));
    const std::optional<std::size_t> next = find_last_block(stream, *trailer, next_crc);
    if (!next) return piece;
    block_end = *next;
    expected = combine_crc(expected, next_crc);
  }
  piece.block_bits = block_end - kHeaderBits;
  piece.checked = stored == expected;
  return piece;
}

}  // namespace

std::vector<std::size_t> block_starts(ByteView data) {
  std::vector<std::size_t> starts{0};
  std::size_t filled = 0;
  std::size_t run = 0;
  // Each run (at most 255 equal bytes) enters the block when the next run starts, and the block is checked then;
  // a full block takes the last byte of the input in as well, rather than leave it a block of its own.
  while (run < data.size()) {
    // Eight bytes of short runs take eight bytes of the block, and far from a full block none is a cut.
    if (run + 9 <= data.size() && filled + 8 < kBlockFill && short_runs_only(data.data() + run)) {
      filled += 8;
      run += 8;
      continue;
    }
    const std::size_t cap = std::min(data.size(), run + kLongestRun);
    std::size_t next = run + 1;
    while (next < cap && data[next] == data[run]) ++next;
    if (next == data.size()) break;
    const std::size_t length = next - run;
    filled += length < 4 ? length : 5;
    if (filled >= kBlockFill && next + 1 < data.size()) {
      starts.push_back(next);
      filled = 0;
    }
    run = next;
  }
  return starts;
}

JoinedPieces compress_in_pieces(ByteView data, std::span<const std::size_t> starts, std::size_t give_up_at,
                                ParallelRunner& runner) {
  std::vector<Piece> pieces(starts.size());
  runner.run(starts.size(), [&](std::size_t index) { pieces[index] = compress_piece(data, starts, index); });
  std::vector<BitRange> blocks;
  blocks.reserve(pieces.size());
  std::uint32_t combined = 0;
  for (const Piece& piece : pieces) {
    if (!piece.checked) return {};
    blocks.push_back({piece.stream, kHeaderBits, piece.block_bits});
    combined = combine_crc(combined, piece.crc);
  }
  JoinedPieces joined{.checked = true, .stream = std::nullopt};
  if (stream_size(blocks) < give_up_at) joined.stream = assemble_stream(blocks, combined, runner);
  return joined;
}

}  // namespace nimbor::gateway::bzip2
