#pragma once
// The peer's side of the wire: every connection to 127.0.0.1:port, framed as the links frame, behind one pair of
// channels. Frames written go to every connection; frames read from any connection arrive on `inbound`.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/channel.hpp"

namespace nimbor::test_peer {

struct PeerLink {
  iface::Sender<Frame> outbound;
  iface::Receiver<Frame> inbound;
};

// Listens at once; connections are served on the calling executor until the process ends.
asio::awaitable<Result<PeerLink, std::string>> listen_on_loopback(std::uint16_t port);

}  // namespace nimbor::test_peer
