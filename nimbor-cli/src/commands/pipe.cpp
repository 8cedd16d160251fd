// `pipe`: a one-way byte stream from the initiator's standard input to the listener's standard output, carried
// as plain link data (context 0) on one link. Every message of both sides goes to standard error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/stdin_pump.hpp"
#include "names.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/iface/io_error.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using gateway::LinkId;
using iface::NodeEnd;
using iface::NodeStep;

constexpr iface::Duration kInitiatorTick = 200ms;
constexpr iface::Duration kListenerTick = 1s;
constexpr iface::Duration kAnnounceEvery = 2s;

template <class Form>
const Form* first_link_event(const std::vector<gateway::Action>& actions) {
  for (const auto& action : actions) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    if (const auto* form = std::get_if<Form>(&event->event)) return form;
  }
  return nullptr;
}

bool link_closed(const std::vector<gateway::Action>& actions, const LinkId& link) {
  for (const auto& action : actions) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    const auto* closed = std::get_if<gateway::link_event::Closed>(&event->event);
    if (closed && closed->link == link) return true;
  }
  return false;
}

bool sends_anything(const std::vector<gateway::Action>& actions) {
  return std::any_of(actions.begin(), actions.end(),
                     [](const auto& action) { return std::holds_alternative<gateway::action::Send>(action); });
}

// What the initiator knows of its stream as the steps go by.
struct InitiatorState {
  gateway::DestinationHash target;
  bool open_sent = false;
  std::optional<LinkId> pipe_link;
  // Set when the link can no longer carry what standard input still holds.
  bool link_lost = false;
};

// An inbound frame's step: the link is opened on the target's first announce and identified on once it is up.
void initiator_frame_step(NodeStep& step, InitiatorState& pipe) {
  if (!pipe.open_sent) {
    for (const auto& action : step.actions()) {
      const auto* announce = std::get_if<gateway::action::AnnounceReceived>(&action);
      if (announce && announce->destination == pipe.target) {
        pipe.open_sent = true;
        step.handle(gateway::event::OpenLink{pipe.target});
        break;
      }
    }
  }
  if (!pipe.pipe_link) {
    // Only one link is ever opened, so the first that comes up is it.
    if (const auto* up = first_link_event<gateway::link_event::Established>(step.actions())) {
      pipe.pipe_link = up->link;
      step.handle(gateway::event::IdentifyOnLink{up->link});
    }
  }
}

// A link that goes before the end of standard input has been sent would lose the rest: that ends the run.
void end_if_link_lost(NodeStep& step, InitiatorState& pipe) {
  if (pipe.pipe_link && link_closed(step.actions(), *pipe.pipe_link)) {
    pipe.link_lost = true;
    step.finish();
  }
}

void initiator_chunk_step(NodeStep& step, InitiatorState& pipe, std::optional<Bytes> chunk) {
  if (!chunk) {
    // The end of standard input: the close goes out, and the run ends only once it and everything before it
    // has been written to the connection.
    step.handle(gateway::event::CloseLink{*pipe.pipe_link});
    step.finish_after_flush();
    return;
  }
  step.handle(gateway::event::LinkSend{0, *pipe.pipe_link, Frame(std::move(*chunk))});
  if (!sends_anything(step.actions())) {
    pipe.link_lost = true;
    step.finish();
  }
}

asio::awaitable<CommandResult> pipe_to(Runtime& rt, cli_command::Pipe args, gateway::DestinationHash target,
                                       gateway::Identity identity) {
  iface::TcpLinkConfig config{*args.peer, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  // Made before the driver, so that the driver, which waits on it, goes first.
  auto [sender, chunks] = iface::make_channel<Bytes>(kStdinChannelCapacity);
  iface::NodeDriver node(std::move(*link), std::move(identity), rt.executor(), kInitiatorTick);
  print_error_line("dvnipe: opening a pipe to " + *args.destination + " via " + *args.peer + "\u2026");
  start_stdin_pump(std::move(sender));

  InitiatorState pipe;
  pipe.target = target;
  node.on_tick([&](NodeStep& step) {
    end_if_link_lost(step, pipe);
    if (!pipe.open_sent && !pipe.link_lost) step.handle(gateway::event::RequestPath{pipe.target});
  });
  node.on_frame([&](NodeStep& step) {
    initiator_frame_step(step, pipe);
    end_if_link_lost(step, pipe);
  });
  node.add_input<Bytes>(
      chunks, [&](NodeStep& step, std::optional<Bytes> chunk) { initiator_chunk_step(step, pipe, std::move(chunk)); },
      [&] { return pipe.pipe_link.has_value(); });

  const NodeEnd end = co_await node.run(args.timeout);
  node.cancel_link();

  switch (end) {
    case NodeEnd::InterfaceClosed:
      co_return text_error("interface closed");
    case NodeEnd::TimedOut:
      co_return text_error("dvnipe: timed out after " + std::to_string(args.timeout) + "s (no link or no data)");
    case NodeEnd::Finished:
      break;
  }
  if (pipe.link_lost) co_return text_error("dvnipe: the pipe's link closed before all of standard input was sent");
  print_error_line("dvnipe: stdin sent, pipe closed");
  co_return CommandResult{};
}

// What the listener knows of its stream.
struct ListenerState {
  // The stream is the first link that delivers data; the data of any other link is not written.
  std::optional<LinkId> stream;
  enum class End { None, Idle, PeerClosed, TimedOut } end = End::None;
  std::optional<iface::IoError> output_failed;
};

// An inbound frame's step, its actions examined in order: the stream's data goes to standard output as it
// arrives, and the stream's close ends the listener without writing what comes after it.
void listener_frame_step(NodeStep& step, ListenerState& listener) {
  for (const auto& action : step.actions()) {
    const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
    if (!event) continue;
    if (const auto* data = std::get_if<gateway::link_event::Data>(&event->event)) {
      if (!listener.stream) listener.stream = data->link;
      if (data->link != *listener.stream) continue;
      const auto* bytes = reinterpret_cast<const char*>(data->payload.data());
      if (const int err = write_all(STDOUT_FILENO, std::string_view(bytes, data->payload.size())); err != 0) {
        listener.output_failed = iface::IoError::from_errno(err);
        step.finish();
        return;
      }
    } else if (const auto* closed = std::get_if<gateway::link_event::Closed>(&event->event)) {
      if (listener.stream && closed->link == *listener.stream) {
        listener.end = ListenerState::End::PeerClosed;
        step.finish();
        return;
      }
    }
  }
}

asio::awaitable<CommandResult> listen_for_pipe(Runtime& rt, cli_command::Pipe args) {
  iface::TcpLinkConfig config{*args.bind, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_server_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  crypto::OsRandom random;
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), kListenerTick);
  const gateway::DestinationHash destination = node.engine().register_destination(pipe_destination_name());
  print_error_line("dvnipe: listening on " + *args.bind);
  print_error_line("dvnipe: pipe destination is " + to_hex(destination.bytes()));

  ListenerState listener;
  node.add_timer(kAnnounceEvery, [&](NodeStep& step) {
    step.handle(gateway::event::AnnounceDestination{destination, Frame(Bytes{'p', 'i', 'p', 'e'})});
  });
  const auto idle_period = std::chrono::seconds(std::max<std::uint64_t>(args.timeout, 1));
  node.add_timer(
      idle_period,
      [&](NodeStep& step) {
        if (listener.stream) return;
        listener.end = ListenerState::End::Idle;
        step.finish();
      },
      false);
  node.on_frame([&](NodeStep& step) { listener_frame_step(step, listener); });
  // The engine's timers closing the stream's link mean the initiator is gone: the stream cannot be complete.
  node.on_tick([&](NodeStep& step) {
    if (listener.stream && link_closed(step.actions(), *listener.stream)) {
      listener.end = ListenerState::End::TimedOut;
      step.finish();
    }
  });

  co_await node.run(std::nullopt);
  node.cancel_link();

  if (listener.output_failed) co_return unexpected(CommandError::from(*listener.output_failed));
  switch (listener.end) {
    case ListenerState::End::Idle:
      print_error_line("dvnipe: no pipe data within " + std::to_string(args.timeout) + "s; stopping");
      break;
    case ListenerState::End::PeerClosed:
      print_error_line("dvnipe: pipe closed by peer");
      break;
    case ListenerState::End::TimedOut:
      co_return text_error("dvnipe: the pipe's link timed out before the stream was closed");
    case ListenerState::End::None:
      // The link's inbound side closed.
      break;
  }
  co_return CommandResult{};
}

}  // namespace

CommandResult run_pipe_initiator(Runtime& rt, cli_command::Pipe args) {
  if (!args.destination) return text_error("a destination hash is required (or pass --listen)");
  if (!args.peer) return text_error("--peer <host:port> is required to initiate a pipe");
  if (!args.identity) return text_error("--identity <file> is required to initiate a pipe");
  auto target = parse_destination_hash(*args.destination);
  if (!target) return text_error(target.error());
  auto identity = load_identity_file(*args.identity);
  if (!identity) return unexpected(identity.error());
  return rt.block_on(pipe_to(rt, std::move(args), gateway::DestinationHash(*target), std::move(*identity)));
}

CommandResult run_pipe_listener(Runtime& rt, cli_command::Pipe args) {
  if (!args.bind) return text_error("--listen requires --bind <host:port>");
  return rt.block_on(listen_for_pipe(rt, std::move(args)));
}

}  // namespace nimbor::cli
