#pragma once
// Compression on many cores: the input is cut exactly where libbz2 would end its blocks, every block is compressed
// as its own job, and the blocks are joined into one stream.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2 {

// libbz2 closes a block once its run-length-coded content (runs of 4 to 255 equal bytes become the 4 bytes and a
// count) reaches this many bytes, checked after every input byte but the last.
inline constexpr std::size_t kBlockFill = 100'000 * 9 - 19;

// The offsets where libbz2 starts each block of `data`: 0 first, and one entry only when it all fits one block.
std::vector<std::size_t> block_starts(ByteView data);

struct JoinedPieces {
  // Every piece was the single block the cut promised; when not, the caller compresses the whole on one core.
  bool checked = false;
  // The stream, when checked and shorter than the bound it was asked for.
  std::optional<Bytes> stream;
};

// `data` cut at `starts`, each piece compressed as a job and the blocks joined into one stream, unless that stream
// would reach `give_up_at` bytes: its length is known before it is put together.
JoinedPieces compress_in_pieces(ByteView data, std::span<const std::size_t> starts, std::size_t give_up_at,
                                ParallelRunner& runner);

}  // namespace nimbor::gateway::bzip2
