#pragma once
// The bodies of a connection's tasks. The reader serves client and server links alike; the writer here is the
// client link's (the server's connection writers take encoded frames from the fan-out instead).
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/cancel.hpp"
#include "nimbor/iface/channel.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {

using Connection = std::shared_ptr<asio::ip::tcp::socket>;

inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

// Reads, deframes and delivers to `inbound`, waiting for room. Ends on cancellation, end of stream, a read
// error or the loss of the receiver.
asio::awaitable<void> tcp_reader_task(Connection connection, Sender<Frame> inbound, CancelToken token);

// Encodes and writes each frame of `outbound` whole. Ends on cancellation, the closing of `outbound`, a write
// error or a write that takes nothing; then drops what is still queued and shuts the sending direction down.
asio::awaitable<void> tcp_writer_task(Connection connection, Receiver<Frame> outbound, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress);

// The next frame to write, or nothing once the link is cancelled or `outbound` is closed and drained.
asio::awaitable<std::optional<Frame>> next_outbound(Receiver<Frame>& outbound, const CancelToken& token);

// Writes all of `bytes`; false on an error or a write that takes nothing. Not cancellable: a frame that has
// begun is written to its end.
asio::awaitable<bool> write_whole(asio::ip::tcp::socket& socket, ByteView bytes);

}  // namespace nimbor::iface
