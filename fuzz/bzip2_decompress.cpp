// bzip2 decompression of arbitrary bytes against libbz2's own on one core: the engine's decompress at any size, its
// one-core decoder and, wherever it settles a stream, the block-by-block one must give libbz2's bytes or its error,
// never a crash, never more than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bzip2_differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbor;
  const ByteView stream(data, size);
  for (const std::size_t limit : {std::size_t{100}, std::size_t{1} << 22}) {
    if (const auto wrong = bzip2_differential::disagreement(stream, limit, gateway::sequential_runner())) {
      std::fprintf(stderr, "limit %zu: %s\n", limit, wrong->c_str());
      std::abort();
    }
  }
  return 0;
}
