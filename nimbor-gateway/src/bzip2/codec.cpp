#include "nimbor/gateway/bzip2/codec.hpp"

#include <algorithm>

#include "bzip2/blocks.hpp"
#include "bzip2/one_core.hpp"
#include "bzip2/pieces.hpp"

namespace nimbor::gateway::bzip2 {

namespace {

// Runs of four equal bytes take five in a block, so anything shorter than this fits one block.
constexpr std::size_t kLeastTwoBlockInput = kBlockFill / 5 * 4 + 2;
// Below this a stream holds two blocks of text at most, or less than one of data that does not compress.
constexpr std::size_t kLeastSplitStream = std::size_t{256} << 10;

}  // namespace

std::optional<Bytes> compress(ByteView data, std::size_t give_up_at, ParallelRunner& runner) {
  if (give_up_at == 0) return std::nullopt;
  if (data.size() >= kLeastTwoBlockInput) {
    const std::vector<std::size_t> starts = block_starts(data);
    if (starts.size() > 1) {
      if (JoinedPieces joined = compress_in_pieces(data, starts, give_up_at, runner); joined.checked) {
        return std::move(joined.stream);
      }
    }
  }
  return compress_one_core(data, give_up_at);
}

Result<Bytes, DecompressError> decompress(ByteView data, std::size_t limit, ParallelRunner& runner) {
  // Within a smaller limit a stream holds two blocks at most: jobs would cost their tables and save nothing.
  if (data.size() >= kLeastSplitStream && limit >= kLeastBlockOutput) {
    // Extra work on false markers is held to about one more pass over the input before one core takes over.
    if (auto result = decompress_in_blocks(data, limit, runner, data.size())) return std::move(*result);
  }
  return decompress_on_one_core(data, limit);
}

}  // namespace nimbor::gateway::bzip2
