#pragma once
// One bzip2 block decoded without libbz2. The last step of decoding walks the block's inverse transform, where each
// step loads the place of the next from a table of 3.6 MB; one walk waits on memory at every step (about 0.17 s per
// block of text on this kind of machine). Here the walk is cut at a few hundred places and the pieces are followed
// side by side, so that many loads are under way at once, then put back in order.
//
// It takes blocks as libbz2 writes them and checks each one's CRC. Anything else (a randomised block, a table or
// code it would have to guess at, a walk that does not cover the block) it declines: the caller then has libbz2
// decode the block, which gives the final word.
#include <cstddef>

#include "bzip2/one_core.hpp"
#include "nimbor/crypto/bytes.hpp"

namespace nimbor::gateway::bzip2 {

enum class BlockOutcome { Decoded, OutOfRoom, Declined };

// Decodes the block whose marker starts `first_bit` bits into `data` and whose bits must end exactly at `end_bit`,
// into `out`. OutOfRoom when `out` gives no more space; after OutOfRoom or Declined, what was written to `out` is
// not the block.
BlockOutcome decode_block(ByteView data, std::size_t first_bit, std::size_t end_bit, Output& out);

}  // namespace nimbor::gateway::bzip2
