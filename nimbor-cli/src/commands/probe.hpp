#pragma once
// The probe, shared by `probe` and `walk --peer`.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "nimbor/cli/error.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::cli {

// Becomes a fresh node behind a TCP link to `peer`, waits for the destination's announce, sends it `size`
// random bytes and reports the round trip of the delivery proof. Prints its own lines.
asio::awaitable<CommandResult> probe_destination(iface::Runtime& rt, std::string destination, std::string peer,
                                                 std::size_t size, std::uint64_t timeout_seconds);

}  // namespace nimbor::cli
