#include "nimbor/iface/node/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include "nimbor/crypto/fatal.hpp"
#include "nimbor/iface/node/deadline.hpp"

namespace nimbor::iface {
namespace {

// How long a run that ended after a flush waits for its peer to end the connection too.
constexpr Duration kEndOfWritingBound = std::chrono::seconds(2);

gateway::Instant engine_time(Instant now) {
  return gateway::Instant::from_steady(now);
}

// Incomplete incoming resources hold at most half of the machine's memory, and never more than the engine's own
// bound: what links stream to a node must leave room for everything else on it.
std::uint64_t incoming_resource_bound() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return gateway::kDefaultIncomingResourceBound;
  const std::uint64_t half = static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size);
  return std::min(half, gateway::kDefaultIncomingResourceBound);
}

}  // namespace

void NodeStep::handle(gateway::GatewayEvent event) {
  auto more = engine_.handle(std::move(event));
  // Added at the end, so frames go out in the order in which the events were handled.
  actions_.insert(actions_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

NodeDriver::NodeDriver(InterfaceHandle link, gateway::Identity identity, asio::any_io_executor executor,
                       Duration tick_period, const Clock& clock, gateway::ParallelRunner& runner)
    : link_(std::move(link)),
      engine_(std::move(identity), false, engine_time(clock.now()), random_, runner),
      executor_(executor),
      clock_(clock),
      wakeup_(executor),
      inbound_ready_(executor),
      outbound_room_(executor),
      chooser_(std::random_device{}()),
      tick_period_(tick_period),
      tick_(clock.now(), tick_period) {
  engine_.attach_interface(kNodeInterfaceId);
  // A command that reads channel streams says whose; until then a peer's pieces are not expanded for no one.
  engine_.read_streams([](const gateway::LinkId&) { return false; });
  engine_.bound_incoming_resources(incoming_resource_bound());
  // A full server link lets an idle connection go for a new peer, but never one that a live link came over.
  link_.keep_connections(
      [this](ConnectionId connection) { return engine_.carries_active_link(kNodeInterfaceId, connection); });
}

NodeDriver::~NodeDriver() {
  link_.keep_connections(nullptr);
  cancel_link();
}

NodeDriver::TimerId NodeDriver::add_timer(Duration period, StepHandler handler, bool first_at_once) {
  const Duration first_after = first_at_once ? Duration::zero() : period;
  std::optional<PeriodicTimer> schedule;
  if (running_) schedule.emplace(clock_.now() + first_after, period);
  return place_timer(Timer{0, std::move(handler), false, period, first_after, schedule});
}

NodeDriver::TimerId NodeDriver::add_timeout(Duration delay, StepHandler handler) {
  return place_timer(Timer{0, std::move(handler), true, delay, delay, PeriodicTimer(clock_.now() + delay, delay)});
}

NodeDriver::TimerId NodeDriver::place_timer(Timer timer) {
  const auto free = std::find_if(timers_.begin(), timers_.end(), [](const auto& slot) { return !slot; });
  if (free == timers_.end()) fatal("a node driver holds at most three timers at once");
  const auto slot = static_cast<std::size_t>(free - timers_.begin());
  timer.id = timers_placed_++ * kTimerSlots + slot;
  return free->emplace(std::move(timer)).id;
}

void NodeDriver::remove_timer(TimerId id) {
  auto& slot = timers_[id % kTimerSlots];
  if (slot && slot->id == id) slot.reset();
}

// The sources (inbound frames, tick, timers, inputs) are examined in an order drawn anew on every look, so
// each ready source is the one taken with equal chance; a source not taken keeps what it holds.
NodeDriver::Taken NodeDriver::take_ready(Instant now) {
  const std::size_t count = 2 + kTimerSlots + inputs_.size();
  order_.resize(count);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::shuffle(order_.begin(), order_.end(), chooser_);
  for (const std::size_t index : order_) {
    Taken taken;
    if (index == 0) {
      auto item = link_.inbound.try_receive();
      if (item) return take_inbound(std::move(*item));
      if (item.error() == RecvError::Closed) return {Source::Closed};
    } else if (index == 1) {
      if (tick_.due(now)) {
        tick_.take();
        return {Source::Tick};
      }
    } else if (index < 2 + kTimerSlots) {
      if (take_timer(now, index - 2, taken)) return taken;
    } else {
      Input& input = *inputs_[index - 2 - kTimerSlots];
      if (!input.done && (!input.guard || input.guard()) && input.take(*this)) return {Source::Input};
    }
  }
  return {};
}

NodeDriver::Taken NodeDriver::take_inbound(LinkInbound item) {
  connection_ = item.connection;
  switch (item.kind) {
    case LinkInbound::Kind::Frame:
      frame_.emplace(std::move(item.frame));
      return {Source::Frame};
    case LinkInbound::Kind::Opened:
      return {Source::ConnectionOpened};
    case LinkInbound::Kind::Ended:
      return {Source::ConnectionEnded};
  }
  return {};
}

bool NodeDriver::take_timer(Instant now, std::size_t slot, Taken& taken) {
  auto& timer = timers_[slot];
  if (!timer || !timer->schedule->due(now)) return false;
  timer->schedule->take();
  taken = {Source::Timer, slot};
  return true;
}

Instant NodeDriver::next_due() const {
  Instant due = tick_.next_due();
  for (const auto& timer : timers_) {
    if (timer) due = std::min(due, timer->schedule->next_due());
  }
  if (deadline_) due = std::min(due, *deadline_);
  return due;
}

void NodeDriver::arm_waits() {
  inbound_ready_.arm(wakeup_, [this](auto waiter) { link_.inbound.async_wait_ready(std::move(waiter)); });
  for (auto& input : inputs_) {
    // An input whose guard is closed is not armed; otherwise its waiting item could wake the loop
    // again and again with nothing to take.
    if (!input->done && (!input->guard || input->guard())) input->arm(wakeup_);
  }
}

asio::awaitable<void> NodeDriver::wait(Instant until) {
  co_await wakeup_.wait(until, clock_);
}

NodeStep NodeDriver::step_for(const Taken& taken, Instant now) {
  switch (taken.source) {
    case Source::Frame: {
      NodeStep step(engine_, now,
                    engine_.handle(gateway::event::InboundFrame{kNodeInterfaceId, std::move(*frame_), connection_}));
      frame_.reset();
      step.connection_ = connection_;
      if (on_frame_) on_frame_(step);
      return step;
    }
    case Source::ConnectionOpened:
    case Source::ConnectionEnded: {
      // Nothing can reach the links whose requests a connection carried once it has ended: they go with it.
      NodeStep step(engine_, now,
                    taken.source == Source::ConnectionEnded
                        ? engine_.handle(gateway::event::ConnectionEnded{kNodeInterfaceId, connection_})
                        : std::vector<gateway::Action>{});
      step.connection_ = connection_;
      const StepHandler& handler =
          taken.source == Source::ConnectionOpened ? on_connection_opened_ : on_connection_ended_;
      if (handler) handler(step);
      return step;
    }
    case Source::Tick: {
      NodeStep step(engine_, now, engine_.handle(gateway::event::Tick{engine_time(now)}));
      if (on_tick_) on_tick_(step);
      return step;
    }
    case Source::Timer: {
      NodeStep step(engine_, now, {});
      auto& timer = timers_[taken.timer_slot];
      // The handler may add or remove timers, this one too: it runs from a copy, or from the timer itself taken
      // out of its slot when it fires once.
      const StepHandler handler = timer->once ? std::move(timer->handler) : timer->handler;
      if (timer->once) timer.reset();
      handler(step);
      return step;
    }
    case Source::Input: {
      NodeStep step(engine_, now, {});
      auto handler = std::exchange(input_step_, {});
      handler(step);
      std::erase_if(inputs_, [](const std::unique_ptr<Input>& input) { return input->done; });
      return step;
    }
    case Source::None:
    case Source::Closed:
      break;
  }
  return NodeStep(engine_, now, {});
}

// Queues the Send actions in order and passes over the others. Returns false only when the
// deadline passes while the queue is full.
asio::awaitable<bool> NodeDriver::write_frames(std::vector<gateway::Action>& actions) {
  for (auto& action : actions) {
    auto* send = std::get_if<gateway::action::Send>(&action);
    if (!send) continue;
    Frame frame = std::move(send->frame);
    for (;;) {
      auto sent = link_.outbound.try_send_unwoken(std::move(frame));
      // On a closed link the frame is dropped and the result is still true; the loop learns of the
      // closing from the inbound side.
      if (sent || sent.error().reason == TrySendError<Frame>::Reason::Closed) break;
      // The failed attempt took the frame by move, so it is recovered from the error for the next
      // try.
      frame = std::move(sent.error().item);
      // The writer has to run before this waits, or the full queue would have nothing to drain it.
      wake_writer();
      if (expired(clock_.now())) co_return false;
      outbound_room_.arm(wakeup_, [this](auto waiter) { link_.outbound.async_wait_room(std::move(waiter)); });
      co_await wait(deadline_.value_or(Instant::max()));
    }
  }
  co_return true;
}

asio::awaitable<NodeEnd> NodeDriver::run(std::optional<std::uint64_t> timeout_seconds) {
  const Instant start = clock_.now();
  tick_ = PeriodicTimer(start, tick_period_);
  // Periodic timers added before the run count from its start.
  for (auto& timer : timers_) {
    if (timer && !timer->schedule) timer->schedule.emplace(start + timer->first_after, timer->period);
  }
  running_ = true;
  deadline_ = timeout_seconds ? std::optional(loop_deadline(start, *timeout_seconds)) : std::nullopt;
  const NodeEnd end = co_await run_steps();
  wake_writer();
  co_return end;
}

asio::awaitable<NodeEnd> NodeDriver::run_steps() {
  for (;;) {
    const Instant now = clock_.now();
    const Taken taken = take_ready(now);
    if (taken.source == Source::Closed) co_return NodeEnd::InterfaceClosed;
    if (taken.source == Source::None) {
      wake_writer();
      if (expired(now)) co_return NodeEnd::TimedOut;
      arm_waits();
      co_await wait(next_due());
      continue;
    }
    NodeStep step = step_for(taken, now);
    if (step.end_ == NodeStep::End::Drop) co_return NodeEnd::Finished;
    if (!co_await write_frames(step.actions_)) co_return NodeEnd::TimedOut;
    if (step.end_ == NodeStep::End::Flush) {
      wake_writer();
      // Frames left unwritten are not a finished run: the deadline passed, or the connection went first.
      if (!co_await link_.flush(remaining(clock_.now())))
        co_return expired(clock_.now()) ? NodeEnd::TimedOut : NodeEnd::InterfaceClosed;
      co_await link_.end_writing(std::min(kEndOfWritingBound, remaining(clock_.now())));
      co_return NodeEnd::Finished;
    }
    // Looked at after every step, not only when the loop would wait, so a peer whose frames never stop
    // coming cannot keep the run going; a step whose handler ended the run wins over a deadline due with it.
    if (expired(clock_.now())) co_return NodeEnd::TimedOut;
  }
}

}  // namespace nimbor::iface
