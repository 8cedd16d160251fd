#pragma once
// TCP links: a client link to one peer, or a server link serving every peer that connects. Both give their
// holder the same handle: a bounded channel of frames to send, one of what was received (frames, each with the
// connection it came over, and each connection's start and end), and the link's cancellation token. The link's
// tasks run on the runtime's one loop, beside their holder, and report their own end only by closing their
// channels.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/gateway/interface_id.hpp"
#include "nimbor/iface/cancel.hpp"
#include "nimbor/iface/channel.hpp"
#include "nimbor/iface/runtime.hpp"
#include "nimbor/iface/tcp/interface_error.hpp"

namespace nimbor::iface {

inline constexpr std::size_t LINK_CHANNEL_CAPACITY = 256;
// A server link holds at most this many connections; one more takes the place of the connection whose peer has
// been silent longest among those the holder does not need (InterfaceHandle::keep_connections), or is closed
// at once when it needs them all. Each may hold a frame in progress of up to MAX_FRAME bytes, so the limit
// bounds what a crowd of peers can make it keep.
inline constexpr std::size_t MAX_SERVER_CONNECTIONS = 1024;

struct TcpLinkConfig {
  // "host:port", an IPv4 literal and port, or "[IPv6 literal]:port".
  std::string address;
  // Copied into the handle; the link itself never uses it.
  std::uint64_t interface_id = 0;
};

// A link's connections are numbered from 1 in the order the link took them; a client link has only
// connection 1. A number is never reused within a link, so it also tells which of two connections is older.
using ConnectionId = gateway::ConnectionId;

// One item of a link's inbound side. Per connection, Opened comes first, then the connection's frames in
// stream order, then Ended once its reading has stopped (the peer ended the stream or vanished, a read failed,
// or the holder closed it); nothing of the connection follows Ended. After the link is cancelled an Ended may
// be left out. Between connections the items interleave as they were read.
struct LinkInbound {
  enum class Kind : std::uint8_t { Frame, Opened, Ended };
  Kind kind = Kind::Frame;
  ConnectionId connection = 0;
  Frame frame;  // Kind::Frame only

  static LinkInbound received(ConnectionId id, Frame bytes) { return {Kind::Frame, id, std::move(bytes)}; }
  static LinkInbound opened(ConnectionId id) { return {Kind::Opened, id, Frame()}; }
  static LinkInbound ended(ConnectionId id) { return {Kind::Ended, id, Frame()}; }
};

namespace detail {
struct WriteProgress;
class ConnectionTable;
}  // namespace detail

class InterfaceHandle {
 public:
  // `connections` may be null (a link whose far side is a test): close_connection then does nothing.
  InterfaceHandle(Sender<Frame> outbound_frames, Receiver<LinkInbound> inbound_items, CancelToken token,
                  std::uint64_t id, std::shared_ptr<detail::WriteProgress> progress,
                  std::shared_ptr<detail::ConnectionTable> connections = nullptr, bool client = false);

  // Frames to write to the peer (every connected peer, for a server link). Sends fail once the writing has
  // ended; a frame still queued when the link is cancelled may be left unwritten.
  Sender<Frame> outbound;
  // Frames received and the connections' starts and ends (see LinkInbound). A client link's closes once its
  // connection has ended and what was received has been taken; a server link's only after cancellation.
  Receiver<LinkInbound> inbound;
  CancelToken cancel;
  std::uint64_t interface_id;

  // Waits until every frame queued on `outbound` before the call has been written to the connection (to
  // every live connection of a server link), so that a holder that ends can cancel without losing its last
  // frames. Gives up after `bound`. True when nothing was left unwritten.
  asio::awaitable<bool> flush(std::chrono::steady_clock::duration bound) const;

  // Ends the writing once what is queued has been written, so the peer reads the end of the stream behind the
  // last frame; on a client link it then takes and drops what still arrives until the peer ends its side too or
  // `bound` passes. A socket closed with unread data in it is reset, and a reset throws away what the peer had
  // not read yet: a holder that ends after a flush calls this before it cancels. A server link only ends the
  // writing, as its peers need not end for its holder to go.
  asio::awaitable<void> end_writing(std::chrono::steady_clock::duration bound);

  // Closes connection `id` at once, both directions, without writing what is still queued for it; its Ended
  // follows on `inbound` behind what it had delivered. Nothing when no such connection is open. Safe from any
  // thread: the close runs on the link's loop, within this call when made there.
  void close_connection(ConnectionId id) const;

  // Names the connections that a full server link must not let go for a new peer (those the holder's live
  // links came over, say); without it, any may go. `kept` is asked on the link's loop, only while it is set:
  // a holder that goes sets it back to nothing first.
  void keep_connections(std::function<bool(ConnectionId)> kept) const;

 private:
  std::shared_ptr<detail::WriteProgress> progress_;
  std::shared_ptr<detail::ConnectionTable> connections_;
  bool client_;
};

// Resolves `config.address`, connects to its addresses in turn until one accepts, and starts the link's
// reader and writer. Fails with the last connection error, or the address's own error. No time-out of its
// own. The link's tasks run on `runtime`'s loop.
asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_client_start(Runtime& runtime, TcpLinkConfig config);

// Resolves `config.address`, listens on the first of its addresses that can be bound, and starts accepting.
// Completes once the socket listens, before any peer connects.
asio::awaitable<Result<InterfaceHandle, InterfaceError>> tcp_server_start(Runtime& runtime, TcpLinkConfig config);

}  // namespace nimbor::iface
