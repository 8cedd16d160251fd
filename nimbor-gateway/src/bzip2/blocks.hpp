#pragma once
// Decompression on many cores: blocks are found by their 48-bit marker and each stretch between two markers is
// decoded as a one-block stream of its own. A marker can also occur by chance (or by design) inside a block; the
// stretch before it then fails to decode and is joined with the next until it decodes.
#include <cstddef>
#include <optional>
#include <vector>

#include "bzip2/pieces.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2 {

// Every block but the last holds at least kBlockFill run-length-coded bytes, and five of those give at least four
// bytes of output.
inline constexpr std::size_t kLeastBlockOutput = kBlockFill / 5 * 4;

struct Marker {
  std::size_t bit = 0;
  bool end = false;  // the end-of-stream marker, not a block marker
};

// Every bit offset after the header where a block or end marker starts, in order.
std::vector<Marker> find_markers(ByteView data, ParallelRunner& runner);

// The stream decoded block by block as jobs. No value when that does not settle it: a stream not shaped the way
// libbz2 writes them, more candidate markers than the limit allows for, or false markers whose failed joins have
// used up `join_budget` bytes of decoding. The caller then decodes on one core, which gives the final word.
std::optional<Result<Bytes, DecompressError>> decompress_in_blocks(ByteView data, std::size_t limit,
                                                                   ParallelRunner& runner, std::size_t join_budget);

}  // namespace nimbor::gateway::bzip2
