#pragma once
// A peer that floods: every connection gets announces whose signature fails, as fast as it takes them.
#include <asio/awaitable.hpp>
#include <cstdint>

namespace nimbor::test_peer {

// Prints "destination <hex>" (the destination the announces claim) and "ready", then serves until killed.
asio::awaitable<int> flood_every_connection(std::uint16_t port);

}  // namespace nimbor::test_peer
