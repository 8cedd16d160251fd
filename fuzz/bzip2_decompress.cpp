// bzip2 decompression of arbitrary bytes: both the one-core decoder and the block-by-block one must end in data or
// an error, never a crash, never more than the limit, and wherever block by block settles a stream it must agree
// with one core exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bzip2/blocks.hpp"
#include "nimbor/gateway/bzip2/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor;
  using namespace nimbor::gateway;
  const ByteView stream(data, size);
  for (const std::size_t limit : {std::size_t{100}, std::size_t{1} << 22}) {
    const auto one_core = bzip2::decompress(stream, limit, sequential_runner());
    if (one_core && one_core->size() > limit) std::abort();
    const auto blocks = bzip2::decompress_in_blocks(stream, limit, sequential_runner(), size);
    if (!blocks) continue;
    if (blocks->has_value() != one_core.has_value()) std::abort();
    if (one_core ? **blocks != *one_core : blocks->error() != one_core.error()) std::abort();
  }
  return 0;
}
