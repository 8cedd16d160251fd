#pragma once
// One request over a link to a destination: find it by path requests, open a link, identify on it with the
// caller's identity, send the request and wait for its response, all within the time-out.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "nimbor/cli/error.hpp"
#include "nimbor/crypto/bytes.hpp"
#include "nimbor/gateway/identity.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

// The response data; or "interface closed", the time-out text, or the link's start error. Prints nothing.
asio::awaitable<Result<Bytes, CommandError>> run_link_request(iface::Runtime& rt, gateway::DestinationHash target,
                                                              std::string peer, gateway::Identity identity,
                                                              std::string_view request_path, Bytes request_data,
                                                              std::uint64_t timeout_seconds);

}  // namespace nimbor::cli
