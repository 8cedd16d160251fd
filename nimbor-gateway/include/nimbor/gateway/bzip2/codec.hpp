#pragma once
// bzip2 as resources and compressed stream data use it: block size 9, work factor 30, verbosity 0. Large inputs are
// split into jobs for the runner; the bytes produced never depend on the runner.
#include <cstddef>
#include <optional>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/parallel.hpp"

namespace nimbor::gateway::bzip2 {

// Exactly the bytes of BZ2_bzBuffToBuffCompress(block size 9, verbosity 0, work factor 30) of `data`, or no value
// when the output would reach `give_up_at` bytes (the caller then sends the data uncompressed, so compression may
// stop as soon as that is certain; 0 gives no value at once). Large inputs are cut where libbz2 itself ends its blocks,
// the blocks are compressed as separate jobs and joined bit by bit into one stream; every piece is checked, and any
// doubt falls back to compressing the whole input on one core.
std::optional<Bytes> compress(ByteView data, std::size_t give_up_at, ParallelRunner& runner);

enum class DecompressError { Corrupt, TooLarge };

// Decompresses one bzip2 stream. More than `limit` bytes of output is TooLarge; the limit is checked as output is
// produced, whatever the stream claims. Of the output, no more than `limit` + 1 bytes are ever held in memory, both
// while it is decoded and while it is put into the one buffer returned, each part freed once it is copied there
// (under a limit below 1 MiB, up to half as much again while one buffer grows). Besides the output, each block
// decoded at a time holds up to about 5 MB of tables, and each thread keeps libbz2's 3.7 MB for its next stream.
// Decoding stops at the stream's end marker and its combined CRC: bytes after the end of the stream (padding, another
// stream, anything) are ignored, as by a reader asked for one stream. A stream that ends before its end marker is
// Corrupt. Large streams are decoded block by block as separate jobs; the result is the same as on one core.
Result<Bytes, DecompressError> decompress(ByteView data, std::size_t limit, ParallelRunner& runner);

}  // namespace nimbor::gateway::bzip2
