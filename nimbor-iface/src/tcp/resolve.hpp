#pragma once
// The socket addresses a link's address text names, in the order to try them.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/io_error.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::iface {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// An IP literal with its port is taken as it is; anything else is split at its last colon and the host looked
// up, blocking, on the runtime's lookup threads. Never an empty list.
asio::awaitable<Result<Endpoints, IoError>> resolve_link_address(std::string_view address, Runtime& runtime);

// The literal forms alone: "192.0.2.7:4242", "[2001:db8::1]:4242".
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

}  // namespace nimbor::iface
