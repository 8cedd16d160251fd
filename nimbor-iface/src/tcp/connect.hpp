#pragma once
// Connecting a client link: the addresses one after another, never in parallel.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"
#include "tcp/resolve.hpp"

namespace nimbor::iface {

using LinkStrand = asio::strand<asio::thread_pool::executor_type>;

// The first address that accepts, or the error of the last attempt. `endpoints` is not empty.
asio::awaitable<Result<asio::ip::tcp::socket, IoError>> connect_in_turn(const Endpoints& endpoints,
                                                                        const LinkStrand& strand);

}  // namespace nimbor::iface
