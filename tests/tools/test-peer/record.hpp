#pragma once
// No node: every frame a connection sends is printed as "frame <hex>", and nothing is ever answered, so a test
// sees exactly what a command puts on the wire while it waits for a destination that never shows.
#include <asio/awaitable.hpp>
#include <cstdint>

namespace nimbor::test_peer {

asio::awaitable<int> record_every_connection(std::uint16_t port);

}  // namespace nimbor::test_peer
