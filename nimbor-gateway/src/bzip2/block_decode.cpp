#include "bzip2/block_decode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "bzip2/format.hpp"

namespace nimbor::gateway::bzip2 {

namespace {

constexpr std::size_t kMostBlockBytes = 900'000;
constexpr unsigned kLeastGroups = 2;
constexpr unsigned kMostGroups = 6;
constexpr std::size_t kMostSelectors = 18'002;
constexpr unsigned kMostCodeLength = 20;
constexpr unsigned kMostSymbols = 258;
constexpr unsigned kSymbolsPerGroup = 50;
constexpr unsigned kRunB = 1;
constexpr std::uint32_t kMostRunWeight = std::uint32_t{1} << 21;
// Runs of four equal bytes are followed by a count of more.
constexpr unsigned kRunBeforeCount = 4;

// The walk: entries hold the byte in their low 8 bits and the place of the next entry above; places fit in 20 bits,
// which leaves the top bit to mark where a piece of the walk starts.
constexpr std::uint32_t kPlaceMask = 0xFFFFF;
constexpr std::uint32_t kStartMark = std::uint32_t{1} << 31;
// Pieces followed side by side, and how many pieces a block is cut into: more pieces than lanes, so that lanes do
// not sit idle while the last, longest pieces finish.
constexpr std::size_t kLanes = 32;
constexpr std::size_t kPieces = 16 * kLanes;

constexpr unsigned kLookupBits = 10;
constexpr unsigned kSymbolBits = 9;

// Bits in order from a start. Bits past the data read as zero; whether the block's end was passed is checked
// where it matters.
class BitReader {
 public:
  BitReader(ByteView data, std::size_t bit) : data_(data), bit_(bit) {}
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek(count);
    bit_ += count;
    return value;
  }
  std::uint32_t peek(unsigned count) const { return static_cast<std::uint32_t>(read_bits(data_, bit_, count)); }
  void skip(unsigned count) { bit_ += count; }
  std::size_t at() const { return bit_; }

 private:
  ByteView data_;
  std::size_t bit_;
};

// One group's prefix code, decoded exactly the way libbz2 decodes it (whatever the code lengths are), with a table
// for the codes of up to kLookupBits bits.
class Code {
 public:
  Code(const std::array<std::uint8_t, kMostSymbols>& lengths, unsigned symbols) : symbols_(symbols) {
    min_ = *std::min_element(lengths.begin(), lengths.begin() + symbols);
    max_ = *std::max_element(lengths.begin(), lengths.begin() + symbols);
    std::size_t placed = 0;
    for (unsigned length = min_; length <= max_; ++length) {
      for (unsigned symbol = 0; symbol < symbols; ++symbol) {
        if (lengths[symbol] == length) order_[placed++] = static_cast<std::uint16_t>(symbol);
      }
    }
    for (unsigned symbol = 0; symbol < symbols; ++symbol) ++base_[lengths[symbol] + 1];
    for (std::size_t i = 1; i < base_.size(); ++i) base_[i] += base_[i - 1];
    std::int32_t code = 0;
    for (unsigned length = min_; length <= max_; ++length) {
      code += base_[length + 1] - base_[length];
      limit_[length] = code - 1;
      code <<= 1;
    }
    for (unsigned length = min_ + 1; length <= max_; ++length) {
      base_[length] = ((limit_[length - 1] + 1) << 1) - base_[length];
    }
    for (std::uint32_t bits = 0; bits < table_.size(); ++bits) table_[bits] = look_up(bits);
  }

  // The next symbol, or -1 for bits that are no code libbz2 would take.
  int decode(BitReader& in) const {
    if (const std::uint16_t entry = table_[in.peek(kLookupBits)]; entry != 0) {
      in.skip(entry >> kSymbolBits);
      return entry & ((1u << kSymbolBits) - 1);
    }
    unsigned length = min_;
    std::int32_t code = static_cast<std::int32_t>(in.take(length));
    while (code > limit_[length]) {
      if (++length > kMostCodeLength) return -1;
      code = (code << 1) | static_cast<std::int32_t>(in.take(1));
    }
    return symbol_at(code - base_[length]);
  }

 private:
  int symbol_at(std::int32_t index) const {
    return index >= 0 && index < static_cast<std::int32_t>(symbols_) ? order_[static_cast<std::size_t>(index)] : -1;
  }

  // The table entry for these first bits: the code's length and symbol, or 0 when the code is longer.
  std::uint16_t look_up(std::uint32_t bits) const {
    if (min_ > kLookupBits) return 0;
    unsigned length = min_;
    auto code = static_cast<std::int32_t>(bits >> (kLookupBits - length));
    while (code > limit_[length]) {
      if (++length > kLookupBits) return 0;
      code = (code << 1) | static_cast<std::int32_t>((bits >> (kLookupBits - length)) & 1);
    }
    const int symbol = symbol_at(code - base_[length]);
    return symbol < 0 ? 0 : static_cast<std::uint16_t>((length << kSymbolBits) | static_cast<unsigned>(symbol));
  }

  unsigned symbols_;
  unsigned min_ = 0;
  unsigned max_ = 0;
  std::array<std::int32_t, kMostCodeLength + 3> limit_{};
  std::array<std::int32_t, kMostCodeLength + 3> base_{};
  std::array<std::uint16_t, kMostSymbols> order_{};
  std::array<std::uint16_t, std::size_t{1} << kLookupBits> table_{};
};

// What the header of a block gives: its CRC, where the walk starts, the bytes in use, and which code each group
// of symbols uses.
struct BlockHeader {
  std::uint32_t crc = 0;
  std::uint32_t origin = 0;
  std::array<std::uint8_t, 256> bytes_in_use{};
  unsigned in_use = 0;
  std::vector<std::uint8_t> selectors;
  std::vector<Code> codes;
};

bool read_header(BitReader& in, BlockHeader& header) {
  if (in.take(24) != (kBlockMarker >> 24) || in.take(24) != (kBlockMarker & 0xFFFFFF)) return false;
  header.crc = in.take(kCrcBits);
  // Randomised blocks are long out of use; libbz2 still reads them.
  if (in.take(1) != 0) return false;
  header.origin = in.take(24);

  const std::uint32_t used_sixteens = in.take(16);
  for (unsigned sixteen = 0; sixteen < 16; ++sixteen) {
    if ((used_sixteens & (0x8000u >> sixteen)) == 0) continue;
    const std::uint32_t used = in.take(16);
    for (unsigned bit = 0; bit < 16; ++bit) {
      if ((used & (0x8000u >> bit)) != 0)
        header.bytes_in_use[header.in_use++] = static_cast<std::uint8_t>(sixteen * 16 + bit);
    }
  }
  if (header.in_use == 0) return false;
  const unsigned symbols = header.in_use + 2;

  const unsigned groups = in.take(3);
  if (groups < kLeastGroups || groups > kMostGroups) return false;
  const std::size_t selector_count = in.take(15);
  if (selector_count < 1 || selector_count > kMostSelectors) return false;
  header.selectors.resize(selector_count);
  std::array<std::uint8_t, kMostGroups> recent{0, 1, 2, 3, 4, 5};
  for (std::uint8_t& selector : header.selectors) {
    unsigned index = 0;
    while (in.take(1) != 0) {
      if (++index >= groups) return false;
    }
    const std::uint8_t group = recent[index];
    std::copy_backward(recent.begin(), recent.begin() + index, recent.begin() + index + 1);
    recent[0] = group;
    selector = group;
  }

  for (unsigned group = 0; group < groups; ++group) {
    std::array<std::uint8_t, kMostSymbols> lengths{};
    unsigned length = in.take(5);
    for (unsigned symbol = 0; symbol < symbols; ++symbol) {
      for (;;) {
        if (length < 1 || length > kMostCodeLength) return false;
        if (in.take(1) == 0) break;
        length = in.take(1) == 0 ? length + 1 : length - 1;
      }
      lengths[symbol] = static_cast<std::uint8_t>(length);
    }
    header.codes.emplace_back(lengths, symbols);
  }
  return true;
}

// The symbols of the block undone (Huffman codes, runs of the front byte, move to front) into `bytes`, counting
// each byte value. The number of bytes, or 0 when the block is not one libbz2 would decode.
std::size_t read_symbols(BitReader& in, std::size_t end_bit, const BlockHeader& header, std::uint32_t* bytes,
                         std::array<std::uint32_t, 256>& counts) {
  std::array<std::uint8_t, 256> recent{};
  std::iota(recent.begin(), recent.end(), std::uint8_t{0});
  const int end_of_block = static_cast<int>(header.in_use) + 1;
  std::size_t group = 0;
  unsigned left_in_group = 0;
  const Code* code = nullptr;
  auto next_symbol = [&]() -> int {
    if (left_in_group == 0) {
      if (group == header.selectors.size() || in.at() > end_bit) return -1;
      code = &header.codes[header.selectors[group++]];
      left_in_group = kSymbolsPerGroup;
    }
    --left_in_group;
    return code->decode(in);
  };

  std::size_t size = 0;
  int symbol = next_symbol();
  for (;;) {
    if (symbol < 0) return 0;
    if (symbol == end_of_block) break;
    if (symbol <= static_cast<int>(kRunB)) {
      // A run of the front byte, its length written in base two with digits one and two.
      std::uint32_t run = 0;
      std::uint32_t weight = 1;
      do {
        if (weight >= kMostRunWeight) return 0;
        run += weight << symbol;
        weight <<= 1;
        symbol = next_symbol();
        if (symbol < 0) return 0;
      } while (symbol <= static_cast<int>(kRunB));
      if (run > kMostBlockBytes - size) return 0;
      const std::uint8_t byte = header.bytes_in_use[recent[0]];
      counts[byte] += run;
      std::fill(bytes + size, bytes + size + run, byte);
      size += run;
      continue;
    }
    if (size == kMostBlockBytes) return 0;
    // Symbols 2 to in_use + 1 stand for the byte at places 1 to in_use of the recent list.
    const auto place = static_cast<std::size_t>(symbol - 1);
    const std::uint8_t value = recent[place];
    std::memmove(recent.data() + 1, recent.data(), place);
    recent[0] = value;
    const std::uint8_t byte = header.bytes_in_use[value];
    ++counts[byte];
    bytes[size++] = byte;
    symbol = next_symbol();
  }
  if (in.at() != end_bit || header.origin >= size) return 0;
  return size;
}

// A piece of the walk: from a marked start up to the next marked entry.
struct Piece {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t lane = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The block's bytes in order: the walk from the origin, cut into pieces that are followed side by side. No value
// when the walk from the origin does not pass every entry once (libbz2 would then give bytes over again, which a
// block it wrote never needs).
std::optional<std::vector<ByteView>> walk(std::uint32_t* entries, std::size_t size, std::uint32_t origin,
                                          std::array<std::vector<std::uint8_t>, kLanes>& lanes) {
  const std::uint32_t first = (entries[origin] >> 8) & kPlaceMask;
  const std::size_t piece_count = std::min(kPieces, size);
  std::vector<Piece> pieces;
  pieces.reserve(piece_count);
  pieces.push_back({first});
  for (std::size_t i = 1; i < piece_count; ++i) {
    const auto start = static_cast<std::uint32_t>(i * size / piece_count);
    if (start != first) pieces.push_back({start});
  }
  for (const Piece& piece : pieces) entries[piece.start] |= kStartMark;
  for (auto& lane : lanes) {
    lane.clear();
    lane.reserve(2 * size / kLanes + 4096);
  }

  std::array<std::uint32_t, kLanes> entry{};
  std::array<std::size_t, kLanes> piece_of{};
  std::size_t next_piece = 0;
  std::size_t busy = 0;
  auto begin = [&](std::size_t lane) {
    if (next_piece == pieces.size()) return false;
    Piece& piece = pieces[next_piece];
    piece.lane = static_cast<std::uint32_t>(lane);
    piece.offset = lanes[lane].size();
    piece_of[lane] = next_piece++;
    entry[lane] = entries[piece.start];
    return true;
  };
  std::array<bool, kLanes> running{};
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    running[lane] = begin(lane);
    busy += running[lane] ? 1 : 0;
  }
  while (busy > 0) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      if (!running[lane]) continue;
      lanes[lane].push_back(static_cast<std::uint8_t>(entry[lane]));
      const std::uint32_t place = (entry[lane] >> 8) & kPlaceMask;
      const std::uint32_t next = entries[place];
      if ((next & kStartMark) == 0) {
        entry[lane] = next;
        continue;
      }
      Piece& piece = pieces[piece_of[lane]];
      piece.end = place;
      piece.length = lanes[lane].size() - piece.offset;
      if (!begin(lane)) {
        running[lane] = false;
        --busy;
      }
    }
  }

  // Put the pieces in the walk's order, from the one that starts at the first entry.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_start;
  by_start.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) by_start.emplace_back(pieces[i].start, static_cast<std::uint32_t>(i));
  std::sort(by_start.begin(), by_start.end());
  std::vector<ByteView> ordered;
  ordered.reserve(pieces.size());
  std::size_t covered = 0;
  std::size_t at = 0;
  do {
    const Piece& piece = pieces[at];
    ordered.emplace_back(lanes[piece.lane].data() + piece.offset, piece.length);
    covered += piece.length;
    at = std::lower_bound(by_start.begin(), by_start.end(), std::make_pair(piece.end, std::uint32_t{0}))->second;
  } while (at != 0 && ordered.size() < pieces.size());
  if (at != 0 || covered != size) return std::nullopt;
  return ordered;
}

// Writes the block's output: runs of four equal bytes and a count undone, the CRC taken on the way.
class RunWriter {
 public:
  explicit RunWriter(Output& out) : out_(out) {}

  // False when the output has no more room.
  bool write(ByteView bytes) {
    for (const std::uint8_t byte : bytes) {
      if (run_ == kRunBeforeCount) {
        run_ = 0;
        if (!repeat(last_, byte)) return false;
        continue;
      }
      if (run_ != 0 && byte == last_) {
        ++run_;
      } else {
        last_ = byte;
        run_ = 1;
      }
      if (used_ == space_.size() && !refill()) return false;
      space_[used_++] = byte;
    }
    return true;
  }

  // Whether the bytes ended cleanly (not waiting for a count), with the CRC the block carries.
  bool finish(std::uint32_t crc) {
    hand_over();
    return run_ != kRunBeforeCount && crc_.value() == crc;
  }

 private:
  bool repeat(std::uint8_t byte, std::size_t count) {
    while (count > 0) {
      if (used_ == space_.size() && !refill()) return false;
      const std::size_t take = std::min(count, space_.size() - used_);
      std::memset(space_.data() + used_, byte, take);
      used_ += take;
      count -= take;
    }
    return true;
  }

  bool refill() {
    hand_over();
    space_ = out_.space();
    return !space_.empty();
  }

  void hand_over() {
    if (used_ == 0) return;
    crc_.add(space_.first(used_));
    out_.filled(used_);
    space_ = space_.subspan(used_);
    used_ = 0;
  }

  Output& out_;
  MutableByteView space_;
  std::size_t used_ = 0;
  BlockCrc crc_;
  std::uint8_t last_ = 0;
  unsigned run_ = 0;
};

}  // namespace

BlockOutcome decode_block(ByteView data, std::size_t first_bit, std::size_t end_bit, Output& out) {
  BitReader in(data, first_bit);
  BlockHeader header;
  if (!read_header(in, header) || in.at() > end_bit) return BlockOutcome::Declined;

  // Entries are written as the symbols are read, so only the part the block uses is ever touched.
  const std::unique_ptr<std::uint32_t[]> entries(new std::uint32_t[kMostBlockBytes]);
  std::array<std::uint32_t, 256> counts{};
  const std::size_t size = read_symbols(in, end_bit, header, entries.get(), counts);
  if (size == 0) return BlockOutcome::Declined;

  // Each entry learns which entry comes after it: the one whose byte sorts next among equal bytes.
  std::array<std::uint32_t, 256> next_of_byte{};
  std::exclusive_scan(counts.begin(), counts.end(), next_of_byte.begin(), std::uint32_t{0});
  for (std::size_t i = 0; i < size; ++i) {
    entries[next_of_byte[entries[i] & 0xFF]++] |= static_cast<std::uint32_t>(i) << 8;
  }

  std::array<std::vector<std::uint8_t>, kLanes> lanes;
  const std::optional<std::vector<ByteView>> ordered = walk(entries.get(), size, header.origin, lanes);
  if (!ordered) return BlockOutcome::Declined;
  RunWriter writer(out);
  for (const ByteView piece : *ordered) {
    if (!writer.write(piece)) return BlockOutcome::OutOfRoom;
  }
  return writer.finish(header.crc) ? BlockOutcome::Decoded : BlockOutcome::Declined;
}

}  // namespace nimbor::gateway::bzip2
