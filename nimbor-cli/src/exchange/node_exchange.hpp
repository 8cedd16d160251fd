#pragma once
// The state of one node-mode command: its engine behind one TCP link, the tick that feeds the engine its clock,
// the deadline and the actions of the current step.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "exchange/clock.hpp"
#include "exchange/frame_or_tick.hpp"
#include "exchange/periodic_timer.hpp"
#include "exchange/select.hpp"
#include "nimbor/crypto/expected.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/tcp/link.hpp"

namespace nimbor::cli {

// The one interface of a node-mode command.
inline constexpr gateway::InterfaceId kLinkInterfaceId = 1;
inline constexpr std::string_view kInterfaceClosed = "interface closed";

// How a loop ended when it did not reach the command's own result.
enum class LoopEnd { InterfaceClosed, TimedOut };
template <class T>
using LoopOutcome = Result<T, LoopEnd>;

class NodeExchange {
 public:
  // Builds the engine from the identity (transport off) and attaches the link as interface 1.
  NodeExchange(iface::InterfaceHandle link, gateway::Identity identity, asio::any_io_executor executor,
               Duration tick_period, const Clock& clock = monotonic_clock());
  // The link is cancelled at the latest when the exchange goes.
  ~NodeExchange();
  NodeExchange(const NodeExchange&) = delete;
  NodeExchange& operator=(const NodeExchange&) = delete;

  // Starts the tick, first tick due at once, and the deadline `timeout_seconds` from now (none for a listener).
  void start_loop(std::optional<std::uint64_t> timeout_seconds);

  asio::awaitable<std::optional<FrameOrTick>> select_frame_or_tick();
  // The engine takes what the select gave, the frame as received or the time read now; its actions become
  // the step's actions. Closed is the caller's to handle.
  void handle_taken(const FrameOrTick& taken);
  // A command's own event in this step: its actions go behind those already there.
  void handle_command(gateway::GatewayEvent event);
  // Writes the step's frames; false when the deadline passed meanwhile.
  asio::awaitable<bool> flush_actions();
  void cancel_link() { link.cancel.cancel(); }

  // The engine draws from it for its whole life, so it is built first.
  crypto::OsRandom random;
  iface::InterfaceHandle link;
  gateway::Gateway gateway;
  LoopContext loop;
  Duration tick_period;
  PeriodicTimer tick;
  std::vector<gateway::Action> actions;
};

}  // namespace nimbor::cli
