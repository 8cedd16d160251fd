/*
 * Drives one engine over one link in steps: select a tick or frame, feed it to the engine, add the
 * command's own events, then flush the resulting frames. The steps share the actions list, which
 * the engine's answer replaces and the flush empties.
 */
#include "exchange/node_exchange.hpp"

#include <utility>

#include "exchange/deadline.hpp"
#include "exchange/flush_actions.hpp"

namespace nimbor::cli {

NodeExchange::NodeExchange(iface::InterfaceHandle link_handle, gateway::Identity identity,
                           asio::any_io_executor executor, Duration period, const Clock& clock)
    : link(std::move(link_handle)),
      gateway(std::move(identity), false, gateway::Instant::from_steady(clock.now()), random),
      loop(std::move(executor), clock),
      tick_period(period),
      tick(clock.now(), period) {
  gateway.attach_interface(kLinkInterfaceId);
}

NodeExchange::~NodeExchange() {
  cancel_link();
}

void NodeExchange::start_loop(std::optional<std::uint64_t> timeout_seconds) {
  // One reading of the clock serves both, so tick and deadline count from the same moment.
  const Instant now = loop.clock().now();
  tick = PeriodicTimer(now, tick_period);
  if (timeout_seconds) loop.deadline = loop_deadline(now, *timeout_seconds);
}

asio::awaitable<std::optional<FrameOrTick>> NodeExchange::select_frame_or_tick() {
  // Qualified, because the plain name would find this member and not the free function.
  co_return co_await cli::select_frame_or_tick(tick, link.inbound, loop);
}

void NodeExchange::handle_taken(const FrameOrTick& taken) {
  if (const auto* frame = std::get_if<loop_event::Frame>(&taken)) {
    actions = gateway.handle(gateway::event::InboundFrame{kLinkInterfaceId, frame->frame});
  } else if (std::holds_alternative<loop_event::Tick>(taken)) {
    actions = gateway.handle(gateway::event::Tick{gateway::Instant::from_steady(loop.clock().now())});
  }
}

// Call this after handle_taken, whose assignment would discard actions added before it.
void NodeExchange::handle_command(gateway::GatewayEvent event) {
  auto more = gateway.handle(std::move(event));
  actions.insert(actions.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

asio::awaitable<bool> NodeExchange::flush_actions() {
  co_return co_await cli::flush_actions(std::exchange(actions, {}), link.outbound, loop);
}

}  // namespace nimbor::cli
