#pragma once
// A peer that floods a node with compressed channel stream pieces: it connects to the node, opens a link to the
// destination given as soon as it is announced, and then sends pieces of about 200 bytes on it, each expanding to
// 64 KiB, as fast as the connection takes them.
#include <asio/awaitable.hpp>
#include <string>

#include "nimbor/gateway/identity.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::test_peer {

// Prints "ready" once connected and "flooding" once the link is up, then floods until the link or connection goes.
asio::awaitable<int> flood_streams(iface::Runtime& rt, std::string address, gateway::DestinationHash target);

}  // namespace nimbor::test_peer
