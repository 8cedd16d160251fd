#pragma once
// The hostile peer's three crowds, each a number of connections to one listener on 127.0.0.1. The first two are
// nodes of their own on the project's engine, one behind each connection, that wait for the listener's announce
// of `target` before they begin.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "nimbor/gateway/identity.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::hostile_peer {

// Each connection opens `links` links to the target, 64 every tenth of a second, and completes every handshake
// the listener answers. Once
// none has come up for two seconds, prints "completed <count>" and returns, and the process's end closes every
// connection.
asio::awaitable<int> complete_handshakes(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                         std::size_t connections, std::size_t links);

// The connections send link requests to the target with fresh keys, `rate` a second in all, and never complete
// one. Prints "flooding" once every connection has heard the target, then "sent <count>" every second, until
// killed.
asio::awaitable<int> flood_requests(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                    std::size_t connections, std::size_t rate);

// Plain connections that never send anything. Prints "connected <count>" once all are open, then "open <count>"
// whenever the listener has closed some, until killed.
asio::awaitable<int> hold_idle(std::string address, std::size_t connections);

}  // namespace nimbor::hostile_peer
