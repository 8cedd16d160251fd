#pragma once
// TCP links: a client link to one peer, or a server link serving every peer that connects. Both give their
// holder the same handle: a bounded channel of frames to send, one of frames received, and the link's
// cancellation token. The link's tasks run on the runtime's one loop, beside their holder, and report their end
// only by closing their channels.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/cancel.hpp"
#include "nimbor/iface/channel.hpp"
#include "nimbor/iface/runtime.hpp"
#include "nimbor/iface/tcp/interface_error.hpp"

namespace nimbor::iface {

inline constexpr std::size_t LINK_CHANNEL_CAPACITY = 256;
// A server link holds at most this many connections; one more is accepted and closed at once. Each may hold a
// frame in progress of up to MAX_FRAME bytes, so the limit bounds what a crowd of peers can make it keep.
inline constexpr std::size_t MAX_SERVER_CONNECTIONS = 1024;

struct TcpLinkConfig {
  // "host:port", an IPv4 literal and port, or "[IPv6 literal]:port".
  std::string address;
  // Copied into the handle; the link itself never uses it.
  std::uint64_t interface_id = 0;
};

namespace detail {
struct WriteProgress;
}

class InterfaceHandle {
 public:
  InterfaceHandle(Sender<Frame> outbound_frames, Receiver<Frame> inbound_frames, CancelToken token, std::uint64_t id,
                  std::shared_ptr<detail::WriteProgress> progress);

  // Frames to write to the peer (every connected peer, for a server link). Sends fail once the writing has
  // ended; a frame still queued when the link is cancelled may be left unwritten.
  Sender<Frame> outbound;
  // Frames received, in stream order per connection. A client link's closes once its connection has ended
  // and what was received has been taken; a server link's only after cancellation.
  Receiver<Frame> inbound;
  CancelToken cancel;
  std::uint64_t interface_id;

  // Waits until every frame queued on `outbound` before the call has been written to the connection (to
  // every live connection of a server link), so that a holder that ends can cancel without losing its last
  // frames. Gives up after `bound`. True when nothing was left unwritten.
  asio::awaitable<bool> flush(std::chrono::steady_clock::duration bound) const;

 private:
  std::shared_ptr<detail::WriteProgress> progress_;
};

// Resolves `config.address`, connects to its addresses in turn until one accepts, and starts the link's
// reader and writer. Fails with the last connection error, or the address's own error. No time-out of its
// own. The link's tasks run on `runtime`'s loop.
asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_client_start(Runtime& runtime, TcpLinkConfig config);

// Resolves `config.address`, listens on the first of its addresses that can be bound, and starts accepting.
// Completes once the socket listens, before any peer connects.
asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_server_start(Runtime& runtime, TcpLinkConfig config);

}  // namespace nimbor::iface
