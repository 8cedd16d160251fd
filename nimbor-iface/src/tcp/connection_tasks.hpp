#pragma once
// The bodies of a connection's tasks. The reader serves client and server links alike; the writer here is the
// client link's (the server's connection writers take encoded frames from the fan-out instead).
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/cancel.hpp"
#include "nimbor/iface/channel.hpp"
#include "nimbor/iface/tcp/link.hpp"
#include "tcp/connection_table.hpp"
#include "tcp/write_progress.hpp"

namespace nimbor::iface {

using Connection = std::shared_ptr<asio::ip::tcp::socket>;

// One read takes up to this many bytes; the buffer is allocated once per reader.
inline constexpr std::size_t READ_BUFFER_SIZE = 65536;
// A writer gathers queued frames into one write until it holds about this many bytes.
inline constexpr std::size_t WRITE_BATCH_SIZE = 65536;

// Delivers connection `id`'s Opened, then reads, deframes each read whole and delivers its frames to `inbound`
// in order, waiting for room. Stops on cancellation, end of stream, a read error (the socket closed through
// `connections` among them) or the loss of the receiver; then leaves `connections` and, unless the link was
// cancelled or the receiver is gone, delivers the connection's Ended.
asio::awaitable<void> tcp_reader_task(Connection connection, ConnectionId id, Sender<LinkInbound> inbound,
                                      CancelToken token, std::shared_ptr<detail::ConnectionTable> connections);

// Takes every frame queued on `outbound` (up to WRITE_BATCH_SIZE encoded bytes), encodes them into one buffer
// and writes it whole, in order. Ends on cancellation, the closing of `outbound`, a write error or a write that
// takes nothing; then drops what is still queued and shuts the sending direction down.
asio::awaitable<void> tcp_writer_task(Connection connection, Receiver<Frame> outbound, CancelToken token,
                                      std::shared_ptr<detail::WriteProgress> progress);

// The next frame to write, or nothing once the link is cancelled or `outbound` is closed and drained.
// `before_wait` runs whenever none is queued, before the wait for one and before giving up.
asio::awaitable<std::optional<Frame>> next_outbound(Receiver<Frame>& outbound, const CancelToken& token,
                                                    const std::function<void()>& before_wait = {});

// Writes all of `buffers`; false on an error or a write that takes nothing. Not cancellable: a batch that has
// begun is written to its end.
template <class Buffers>
asio::awaitable<bool> write_whole(asio::ip::tcp::socket& socket, const Buffers& buffers);

}  // namespace nimbor::iface
