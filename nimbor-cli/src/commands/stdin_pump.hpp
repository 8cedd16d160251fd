#pragma once
// The standard-input pump of `pipe`: a plain thread that reads standard input in pieces of at most 16,384 bytes
// and hands each, in order, to the node's loop through a bounded channel with a blocking send. At the end of
// input, or on a read error, it drops its sender, which closes the channel once the loop has taken what is
// queued.
//
// The thread is detached and holds nothing but its sender (whose channel state it shares) and its own buffer,
// so it may outlive the command safely: the command never waits for it, even while it is blocked in a read, and
// once the receiver has gone its next send fails and it stops.
#include <cstddef>

#include "nimbor/crypto/bytes.hpp"
#include "nimbor/iface/channel.hpp"

namespace nimbor::cli {

inline constexpr std::size_t kStdinChunkSize = 16'384;
inline constexpr std::size_t kStdinChannelCapacity = 8;

// Starts the pump on standard input; ends the process (status 101) if the thread cannot be started.
void start_stdin_pump(iface::Sender<Bytes> chunks);

}  // namespace nimbor::cli
