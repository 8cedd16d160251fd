#pragma once
// One node of a crowd: its own engine behind a client link to the listener.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <exception>
#include <memory>
#include <string>

#include "nimbor/gateway/action.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "nimbor/iface/runtime.hpp"

namespace nimbor::hostile_peer {

// A node connected to `address`; nothing when the connection fails (said on standard error).
asio::awaitable<std::unique_ptr<iface::NodeDriver>> connect_member(iface::Runtime& rt, const std::string& address);

// Runs a member's body on the loop; its end is its own business.
inline void spawn_member(iface::Runtime& rt, asio::awaitable<void> body) {
  asio::co_spawn(rt.executor(), std::move(body), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
}

// The first announce of `target` among a step's actions.
const gateway::action::AnnounceReceived* announce_of(const std::vector<gateway::Action>& actions,
                                                     const gateway::DestinationHash& target);

}  // namespace nimbor::hostile_peer
