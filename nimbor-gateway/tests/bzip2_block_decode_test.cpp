/*
 * Decodes single blocks cut by bit position out of streams libbz2 wrote, and checks both the
 * outcome and the bytes. Marker positions give each block's stretch, which goes through the
 * decoder into chunked output with a bounded room. The blocks' bytes joined in order must rebuild
 * the input, altered bits or shifted ends must be declined, and too small a room must be reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bzip2/block_decode.hpp"
#include "bzip2/blocks.hpp"
#include "bzip2/format.hpp"
#include "bzip2/one_core.hpp"
#include "bzip2_samples.hpp"
#include "libbz2_reference.hpp"

namespace nimbor::gateway {
namespace {

using namespace bzip2_samples;
using bzip2::BlockOutcome;

struct Stretch {
  std::size_t first_bit;
  std::size_t end_bit;
};

// Where each block of a stream libbz2 wrote starts and ends (these samples hold no false markers).
std::vector<Stretch> blocks_of(const Bytes& stream) {
  const std::vector<bzip2::Marker> markers = bzip2::find_markers(stream, sequential_runner());
  std::vector<Stretch> blocks;
  // Each block runs up to the next marker, and the last marker, the end of the stream, only closes
  // the block before it. The bound is written as i + 1 < size so that an empty list does not wrap
  // below zero.
  for (std::size_t i = 0; i + 1 < markers.size(); ++i) blocks.push_back({markers[i].bit, markers[i + 1].bit});
  return blocks;
}

struct Decoded {
  BlockOutcome outcome;
  Bytes bytes;
};

Decoded decode(const Bytes& stream, Stretch block, std::size_t room = SIZE_MAX / 2) {
  bzip2::OutputRoom shared(room);
  bzip2::ChunkedOutput out(shared);
  const BlockOutcome outcome = bzip2::decode_block(stream, block.first_bit, block.end_bit, out);
  Bytes bytes;
  out.move_into(bytes);
  return {outcome, std::move(bytes)};
}

TEST(Bzip2BlockDecode, BlocksLibbz2WroteDecodeHereByteForByte) {
  const std::vector<std::pair<std::string, Bytes>> inputs{
      {"one byte", Bytes{0x42}},
      {"small text", text_like(20'000)},
      {"text", text_like(3'000'000)},
      {"random", random_bytes(2'000'000)},
      {"runs of four", four_byte_runs(2'000'000)},
      {"short runs", short_runs(1'500'000)},
      {"mixed runs", mixed_runs(2'000'000)},
      {"one byte repeated", Bytes(10'000'000, 7)},
      {"two bytes", Bytes{0x00, 0xFF}},
  };
  for (const auto& [name, data] : inputs) {
    SCOPED_TRACE(name);
    const Bytes stream = libbz2_reference::compress(data);
    Bytes joined;
    for (const Stretch& block : blocks_of(stream)) {
      const Decoded decoded = decode(stream, block);
      ASSERT_EQ(decoded.outcome, BlockOutcome::Decoded);
      joined.insert(joined.end(), decoded.bytes.begin(), decoded.bytes.end());
    }
    EXPECT_TRUE(joined == data);
  }
}

// Blocks that are not whole or not as libbz2 wrote them are left to libbz2.
TEST(Bzip2BlockDecode, DeclinesWhatItCannotVouchFor) {
  const Bytes stream = libbz2_reference::compress(text_like(300'000));
  const Stretch block = blocks_of(stream).front();
  // The randomised flag is the one bit right after the CRC and the 24-bit origin follows it, so
  // after_crc + 24 is the origin's lowest bit.
  const std::size_t after_crc = block.first_bit + bzip2::kMarkerBits + bzip2::kCrcBits;
  auto flipped = [&](std::size_t bit) {
    Bytes out = stream;
    // Bits count from the top of each byte: bit 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
    out[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return out;
  };
  const std::vector<std::pair<std::string, Decoded>> cases{
      {"a bit of the CRC", decode(flipped(block.first_bit + bzip2::kMarkerBits + 3), block)},
      {"the randomised flag", decode(flipped(after_crc), block)},
      {"the origin", decode(flipped(after_crc + 24), block)},
      {"a bit in the middle", decode(flipped((block.first_bit + block.end_bit) / 2), block)},
      {"a bit of the marker", decode(flipped(block.first_bit + 9), block)},
      {"ends a bit early", decode(stream, {block.first_bit, block.end_bit - 1})},
      {"ends a bit late", decode(stream, {block.first_bit, block.end_bit + 1})},
      {"cut in half", decode(Bytes(stream.begin(), stream.begin() + stream.size() / 2), block)},
      {"starts a bit late", decode(stream, {block.first_bit + 1, block.end_bit})},
  };
  for (const auto& [name, decoded] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decoded.outcome, BlockOutcome::Declined);
  }
}

TEST(Bzip2BlockDecode, StopsWhenTheRoomIsUsedUp) {
  const Bytes data(2'000'000, 'z');
  const Bytes stream = libbz2_reference::compress(data);
  const Stretch block = blocks_of(stream).front();
  // A run of 255 equal bytes takes five in a block, so two million shrink to about 39 kB and fit
  // in one block. That one block expands to twenty times the room given here.
  EXPECT_EQ(decode(stream, block, 100'000).outcome, BlockOutcome::OutOfRoom);
  EXPECT_EQ(decode(stream, block).outcome, BlockOutcome::Decoded);
}

}  // namespace
}  // namespace nimbor::gateway
