#include "bzip2/blocks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include "bzip2/block_decode.hpp"
#include "bzip2/format.hpp"
#include "bzip2/one_core.hpp"
#include "bzip2/pieces.hpp"

namespace nimbor::gateway::bzip2 {

namespace {

constexpr std::size_t kScanChunk = std::size_t{1} << 20;
constexpr std::uint64_t kMarkerMask = (std::uint64_t{1} << kMarkerBits) - 1;
constexpr std::size_t kSpareMarkers = 64;
// However high the limit, no more jobs than this (about 3.5 GB of output in full blocks).
constexpr std::size_t kMostBlocks = 4096;
// What one more decoding attempt costs beyond its input, counted against the join budget.
constexpr std::size_t kAttemptCost = 4096;
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Which values the two bytes after the one a marker starts in can take, over the 8 bits it may start at.
const std::array<bool, 65536> kSecondAndThirdBytes = [] {
  std::array<bool, 65536> table{};
  for (const std::uint64_t marker : {kBlockMarker, kEndMarker}) {
    for (unsigned shift = 0; shift < 8; ++shift) table[(marker >> (24 + shift)) & 0xFFFF] = true;
  }
  return table;
}();

struct Stretch {
  std::size_t first_bit = 0;
  std::size_t end_bit = 0;
};

// The stretch from marker `from` to marker `to`, or to the end of the data when `to` is past the last marker.
Stretch stretch_of(ByteView data, const std::vector<Marker>& markers, std::size_t from, std::size_t to) {
  return {markers[from].bit, to < markers.size() ? markers[to].bit : data.size() * 8};
}

std::uint32_t crc_at(ByteView data, const Marker& marker) {
  return static_cast<std::uint32_t>(read_bits(data, marker.bit + kMarkerBits, kCrcBits));
}

// One stretch as one block that must end where the stretch does: decoded here when it is a block as libbz2
// writes them, otherwise by libbz2 as a stream of one block (which checks the block's CRC and that the end marker
// follows at once).
std::optional<ChunkedOutput> decode_stretch(ByteView data, Stretch stretch, std::uint32_t crc, OutputRoom& room,
                                            bool& out_of_room) {
  {
    ChunkedOutput out(room);
    switch (decode_block(data, stretch.first_bit, stretch.end_bit, out)) {
      case BlockOutcome::Decoded:
        out.finish();
        return out;
      case BlockOutcome::OutOfRoom:
        out_of_room = true;
        return std::nullopt;
      case BlockOutcome::Declined:
        break;
    }
  }
  const BitRange block{data, stretch.first_bit, stretch.end_bit - stretch.first_bit};
  const Bytes stream = assemble_stream({&block, 1}, combine_crc(0, crc), sequential_runner());
  ChunkedOutput out(room);
  if (const std::optional<DecompressError> error = decompress_one_core(stream, out)) {
    if (*error == DecompressError::TooLarge) out_of_room = true;
    return std::nullopt;
  }
  out.finish();
  return out;
}

}  // namespace

std::vector<Marker> find_markers(ByteView data, ParallelRunner& runner) {
  const std::size_t total_bits = data.size() * 8;
  if (total_bits < kHeaderBits + kMarkerBits) return {};
  const std::size_t last_start = total_bits - kMarkerBits;
  const std::size_t chunks = (data.size() + kScanChunk - 1) / kScanChunk;
  std::vector<std::vector<Marker>> found(chunks);
  runner.run(chunks, [&](std::size_t chunk) {
    const std::size_t first_byte = std::max(kHeaderBits / 8, chunk * kScanChunk);
    const std::size_t end_byte = std::min(last_start / 8 + 1, (chunk + 1) * kScanChunk);
    for (std::size_t byte = first_byte; byte < end_byte; ++byte) {
      // A marker starting in this byte fills the next two whole; most bytes are passed over on that alone.
      if (!kSecondAndThirdBytes[(data[byte + 1] << 8) | data[byte + 2]]) continue;
      // 55 bits hold a marker starting at any of this byte's 8 bits.
      const std::uint64_t window = read_bits(data, byte * 8, kMarkerBits + 7);
      for (unsigned shift = 0; shift < 8; ++shift) {
        const std::size_t bit = byte * 8 + shift;
        if (bit > last_start) break;
        const std::uint64_t candidate = (window >> (7 - shift)) & kMarkerMask;
        if (candidate == kBlockMarker || candidate == kEndMarker) {
          found[chunk].push_back({bit, candidate == kEndMarker});
        }
      }
    }
  });
  std::vector<Marker> markers;
  for (const auto& part : found) markers.insert(markers.end(), part.begin(), part.end());
  return markers;
}

std::optional<Result<Bytes, DecompressError>> decompress_in_blocks(ByteView data, std::size_t limit,
                                                                   ParallelRunner& runner, std::size_t join_budget) {
  if (data.size() < kHeader.size() || !std::equal(kHeader.begin(), kHeader.end(), data.begin())) return std::nullopt;
  const std::vector<Marker> markers = find_markers(data, runner);
  if (markers.empty() || markers.front().bit != kHeaderBits) return std::nullopt;
  std::vector<std::size_t> block_markers;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (!markers[i].end) block_markers.push_back(i);
  }
  // A stream with more blocks than the limit allows for is not worth splitting.
  const std::size_t most_blocks = std::min(limit / kLeastBlockOutput + 1, kMostBlocks);
  if (block_markers.size() > most_blocks + kSpareMarkers) return std::nullopt;

  // The output held is never more than the limit and one byte; a block that found no room while other jobs held
  // theirs part-filled is decoded again in the walk, once they are done.
  OutputRoom room(limit == kNoLimit ? kNoLimit : limit + 1);
  std::vector<std::optional<ChunkedOutput>> decoded(markers.size());
  std::vector<std::uint8_t> starved(markers.size(), 0);
  runner.run(block_markers.size(), [&](std::size_t job) {
    const std::size_t at = block_markers[job];
    bool full = false;
    decoded[at] = decode_stretch(data, stretch_of(data, markers, at, at + 1), crc_at(data, markers[at]), room, full);
    starved[at] = full ? 1 : 0;
  });

  // Walk the blocks in order from the first, as a one-core decoder would meet them.
  std::vector<ChunkedOutput> blocks;
  std::uint32_t combined = 0;
  std::size_t budget = join_budget;
  std::size_t at = 0;
  while (at < markers.size() && !markers[at].end) {
    std::optional<ChunkedOutput> block = std::move(decoded[at]);
    if (!block && starved[at] != 0) {
      bool full = false;
      block = decode_stretch(data, stretch_of(data, markers, at, at + 1), crc_at(data, markers[at]), room, full);
      if (full) return std::nullopt;
    }
    std::size_t next = at + 1;
    while (!block) {
      if (next == markers.size()) return std::nullopt;
      ++next;
      // Only attempts that fail are extra work: a join that decodes is a block one core would decode as well.
      if (budget == 0) return std::nullopt;
      const Stretch joined = stretch_of(data, markers, at, next);
      bool full = false;
      block = decode_stretch(data, joined, crc_at(data, markers[at]), room, full);
      if (full) return std::nullopt;
      if (!block) budget -= std::min(budget, (joined.end_bit - joined.first_bit) / 8 + kAttemptCost);
    }
    // What the false markers inside this block began was never a block: its output goes, and its room with it.
    for (std::size_t inside = at + 1; inside < next; ++inside) decoded[inside].reset();
    combined = combine_crc(combined, crc_at(data, markers[at]));
    blocks.push_back(std::move(*block));
    at = next;
  }
  if (at == markers.size() || markers[at].bit + kTrailerBits > data.size() * 8 ||
      crc_at(data, markers[at]) != combined) {
    return std::nullopt;
  }

  std::size_t total = 0;
  for (const ChunkedOutput& block : blocks) total += block.size();
  if (total > limit) return unexpected(DecompressError::TooLarge);
  decoded.clear();
  Bytes out;
  out.reserve(total);
  for (ChunkedOutput& block : blocks) block.move_into(out);
  return out;
}

}  // namespace nimbor::gateway::bzip2
