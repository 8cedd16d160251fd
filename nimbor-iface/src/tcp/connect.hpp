#pragma once
// Connecting a client link: the addresses one after another, never in parallel.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"
#include "tcp/resolve.hpp"

namespace nimbor::iface {

// The first address that accepts, or the error of the last attempt. `endpoints` is not empty.
asio::awaitable<Result<asio::ip::tcp::socket, IoError>> connect_in_turn(const Endpoints& endpoints,
                                                                        const asio::any_io_executor& executor);

}  // namespace nimbor::iface
