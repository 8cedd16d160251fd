#pragma once
// The node driver: one engine behind one TCP link, driven on the runtime's loop. Each step takes one ready
// source (an inbound frame, the engine's tick, a timer of the command, an item of an input the command added),
// hands it to the engine or to the command, and writes the frames of the step's Send actions to the link. The
// command decides in its handlers when the run ends; the driver ends it itself when the link's inbound side
// closes or the deadline has passed (looked at after every step, so a peer that never stops sending cannot
// hold a command past its deadline).
//
//   NodeDriver node(std::move(*link), identity, rt.executor(), 200ms);
//   node.on_frame([&](NodeStep& step) {
//     if (announced(step.actions())) step.handle(gateway::event::SendData{...});  // actions appended
//     if (proved(step.actions())) step.finish();           // ends the run; this step's frames are dropped
//   });
//   node.on_tick([&](NodeStep& step) { step.handle(gateway::event::RequestPath{...}); });
//   node.add_timer(2s, [&](NodeStep& step) { step.handle(gateway::event::AnnounceDestination{...}); });
//   auto idle = node.add_timeout(5s, [&](NodeStep& step) { step.finish(); });  // once; node.remove_timer(idle)
//   node.add_input(chunks, [&](NodeStep& step, std::optional<Bytes> chunk) { ... },  // a Receiver<Bytes> that
//                  [&] { return link_ready; });  // another thread feeds with blocking_send; taken while true
//   switch (co_await node.run(timeout_seconds)) { ... }   // std::nullopt: no deadline
//   node.cancel_link();                                   // before the outcome is reported
//
// A handler that wants its closing frames to reach the peer ends with `step.finish_after_flush()`: the step's
// frames and every frame queued before them are written before the run ends, within the deadline; the link's
// writing then ends, and a client link waits (a short while, within the deadline) for the peer to end its side,
// so that the connection closes without a reset that would throw those frames away.
//
// The link's connections (one for a client link, any number for a server link) show in the steps: an inbound
// frame's step tells which connection carried it, and a connection's start and end are steps of their own,
// taken after every frame the connection delivered before its end:
//
//   node.on_frame([&](NodeStep& step) { last_heard[*step.connection()] = step.now(); ... });
//   node.on_connection_ended([&](NodeStep& step) { if (step.connection() == carrier) step.finish(); });
//   node.close_connection(id);  // its end comes as a step later
#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/gateway.hpp"
#include "nimbor/iface/channel.hpp"
#include "nimbor/iface/node/clock.hpp"
#include "nimbor/iface/node/periodic_timer.hpp"
#include "nimbor/iface/node/ready_wait.hpp"
#include "nimbor/iface/node/wakeup.hpp"
#include "nimbor/iface/tcp/link.hpp"

namespace nimbor::iface {

// The one interface of a node: the link.
inline constexpr gateway::InterfaceId kNodeInterfaceId = 1;

enum class NodeEnd {
  Finished,         // a handler ended the run
  InterfaceClosed,  // the link's inbound side closed and every frame before was handled
  TimedOut,         // the deadline passed
};

// What a handler sees of one step.
class NodeStep {
 public:
  // The step's actions so far, in the order the engine returned them; a handler may take some out.
  std::vector<gateway::Action>& actions() { return actions_; }
  // The command's own event: its actions go behind those already there.
  void handle(gateway::GatewayEvent event);
  gateway::Gateway& engine() { return engine_; }
  // The clock as the step began.
  Instant now() const { return now_; }
  // The connection of the link that the step's inbound frame came over, or that started or ended; nothing for
  // the other steps.
  std::optional<ConnectionId> connection() const { return connection_; }

  // Ends the run after this step; its frames are not written.
  void finish() { end_ = End::Drop; }
  // Ends the run once this step's frames and every frame queued before them have been written. When they cannot
  // all be written, the run ends TimedOut at the deadline, or InterfaceClosed when the connection went first.
  void finish_after_flush() { end_ = End::Flush; }

 private:
  friend class NodeDriver;
  enum class End { None, Drop, Flush };
  NodeStep(gateway::Gateway& engine, Instant now, std::vector<gateway::Action> actions)
      : engine_(engine), now_(now), actions_(std::move(actions)) {}
  gateway::Gateway& engine_;
  Instant now_;
  std::vector<gateway::Action> actions_;
  std::optional<ConnectionId> connection_;
  End end_ = End::None;
};

class NodeDriver {
 public:
  using StepHandler = std::function<void(NodeStep&)>;
  using TimerId = std::uint64_t;

  // Builds the engine from `identity` (transport off) and attaches the link as interface 1. The engine's tick
  // falls due every `tick_period`, the first at once when the run starts. The engine compresses resources on
  // `runner`.
  NodeDriver(InterfaceHandle link, gateway::Identity identity, asio::any_io_executor executor, Duration tick_period,
             const Clock& clock = monotonic_clock(), gateway::ParallelRunner& runner = gateway::sequential_runner());
  // The link is cancelled at the latest when the driver goes.
  ~NodeDriver();
  NodeDriver(const NodeDriver&) = delete;
  NodeDriver& operator=(const NodeDriver&) = delete;

  gateway::Gateway& engine() { return engine_; }
  InterfaceHandle& link() { return link_; }
  const Clock& clock() const { return clock_; }

  // Called after the engine has handled an inbound frame, with its actions.
  void on_frame(StepHandler handler) { on_frame_ = std::move(handler); }
  // Called after the engine has handled its tick, with its actions.
  void on_tick(StepHandler handler) { on_tick_ = std::move(handler); }
  // Called in a step of its own when a connection of the link has started or ended; the step's connection()
  // tells which. A connection's end comes after the steps of every frame it delivered. The engine is told of
  // each frame's connection: one connection holds a bounded number of links, and the links whose requests it
  // carried go when it ends, so an end's step holds their Closed events; a start's step has no actions.
  void on_connection_opened(StepHandler handler) { on_connection_opened_ = std::move(handler); }
  void on_connection_ended(StepHandler handler) { on_connection_ended_ = std::move(handler); }
  // Closes one connection of the link (see InterfaceHandle::close_connection); its end comes as a step.
  void close_connection(ConnectionId id) { link_.close_connection(id); }

  // A timer of the command, every `period`: the first tick is due at once (or, with `first_at_once` false, one
  // period on), counted from the start of the run, or from now for a timer added while it runs. Ticks missed
  // while the loop was busy come one per step until the schedule has caught up.
  TimerId add_timer(Duration period, StepHandler handler, bool first_at_once = true);
  // A timer that fires once, `delay` from now. A driver holds at most three timers at once.
  TimerId add_timeout(Duration delay, StepHandler handler);
  void remove_timer(TimerId id);

  // An input fed from anywhere (another thread, say). Each item is handed to `handler` in a step of its own;
  // once the channel has closed and been drained, `handler` gets nothing, once, and the input is dropped. While
  // `guard` says false, the input is not looked at and its items wait in the channel. The receiver must outlive
  // the run.
  template <class T>
  void add_input(Receiver<T>& source, std::type_identity_t<std::function<void(NodeStep&, std::optional<T>)>> handler,
                 std::function<bool()> guard = {});

  // Steps until a handler ends the run, the link's inbound side closes or the deadline passes. The deadline is
  // `timeout_seconds` after the run starts (none when not given).
  asio::awaitable<NodeEnd> run(std::optional<std::uint64_t> timeout_seconds);

  void cancel_link() { link_.cancel.cancel(); }

 private:
  // A command has few timers (an announce, an idle limit), each in a slot of its own.
  static constexpr std::size_t kTimerSlots = 3;
  struct Timer {
    TimerId id;
    StepHandler handler;
    bool once;
    Duration period;
    Duration first_after;  // from the start of the run, for a periodic timer added before it
    // Made when the run starts for a periodic timer added before it, otherwise when the timer is added.
    std::optional<PeriodicTimer> schedule;
  };
  struct Input {
    // Takes one item (or the close) into a step; false when there is nothing.
    std::function<bool(NodeDriver&)> take;
    std::function<void(LoopWakeup&)> arm;
    std::function<bool()> guard;
    bool done = false;
  };
  enum class Source { None, Frame, ConnectionOpened, ConnectionEnded, Closed, Tick, Timer, Input };
  struct Taken {
    Source source = Source::None;
    std::size_t timer_slot = 0;
  };

  Taken take_ready(Instant now);
  // Keeps the frame and its connection, or the connection of a start or end, for the step.
  Taken take_inbound(LinkInbound item);
  TimerId place_timer(Timer timer);
  bool take_timer(Instant now, std::size_t slot, Taken& taken);
  Instant next_due() const;
  void arm_waits();
  bool expired(Instant now) const { return deadline_ && now >= *deadline_; }
  Duration remaining(Instant now) const {
    return deadline_ ? (*deadline_ > now ? *deadline_ - now : Duration::zero()) : kLongestWait;
  }
  // Runs the handler of what was taken; the step's frames are then written by the caller.
  NodeStep step_for(const Taken& taken, Instant now);
  // Queues the frames of the step's Send actions in order, waiting for room; false when the deadline passed.
  // The link's writer is woken when the loop next waits or ends (wake_writer), so it takes the frames of every
  // step taken meanwhile in one write, and, on this thread, writes them within that call.
  asio::awaitable<bool> write_frames(std::vector<gateway::Action>& actions);
  void wake_writer() { link_.outbound.wake_receiver(); }
  asio::awaitable<NodeEnd> run_steps();
  asio::awaitable<void> wait(Instant until);

  // The engine draws from it for its whole life, so it is built first.
  crypto::OsRandom random_;
  InterfaceHandle link_;
  gateway::Gateway engine_;
  asio::any_io_executor executor_;
  const Clock& clock_;
  LoopWakeup wakeup_;
  ReadyWait inbound_ready_;
  ReadyWait outbound_room_;
  std::mt19937_64 chooser_;
  std::vector<std::size_t> order_;
  Duration tick_period_;
  PeriodicTimer tick_;
  StepHandler on_frame_;
  StepHandler on_tick_;
  StepHandler on_connection_opened_;
  StepHandler on_connection_ended_;
  std::array<std::optional<Timer>, kTimerSlots> timers_;
  // Ids are not reused: an id whose timer has gone never removes the one that took its slot.
  TimerId timers_placed_ = 0;
  bool running_ = false;
  std::vector<std::unique_ptr<Input>> inputs_;
  std::optional<Instant> deadline_;
  // The frame (with its connection), connection notice or input item taken for the step being built.
  std::optional<nimbor::Frame> frame_;
  ConnectionId connection_ = 0;
  std::function<void(NodeStep&)> input_step_;
};

template <class T>
void NodeDriver::add_input(Receiver<T>& source,
                           std::type_identity_t<std::function<void(NodeStep&, std::optional<T>)>> handler,
                           std::function<bool()> guard) {
  auto input = std::make_unique<Input>();
  auto ready = std::make_shared<ReadyWait>(executor_);
  input->guard = std::move(guard);
  input->take = [&source, handler = std::move(handler), self = input.get()](NodeDriver& driver) {
    auto item = source.try_receive();
    if (!item && item.error() == RecvError::Empty) return false;
    std::optional<T> value;
    if (item) {
      value.emplace(std::move(*item));
    } else {
      self->done = true;
    }
    driver.input_step_ = [&handler, value = std::move(value)](NodeStep& step) mutable {
      handler(step, std::move(value));
    };
    return true;
  };
  input->arm = [&source, ready](LoopWakeup& wakeup) {
    ready->arm(wakeup, [&source](auto waiter) { source.async_wait_ready(std::move(waiter)); });
  };
  inputs_.push_back(std::move(input));
}

}  // namespace nimbor::iface
