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

// `data` cut at `starts`, each piece compressed as a job and the blocks joined into one stream. No value when a
// piece is not the single block the cut promised, so the caller compresses the whole on one core instead.
std::optional<Bytes> compress_in_pieces(ByteView data, std::span<const std::size_t> starts, ParallelRunner& runner);

}  // namespace nimbor::gateway::bzip2
