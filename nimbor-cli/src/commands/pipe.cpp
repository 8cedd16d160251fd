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
#include "commands/link_events.hpp"
#include "commands/link_opener.hpp"
#include "commands/pipe_listener.hpp"
#include "commands/stdin_pump.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/iface/node/driver.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using gateway::LinkId;
using iface::NodeEnd;
using iface::NodeStep;

constexpr iface::Duration kInitiatorTick = 200ms;
constexpr iface::Duration kListenerTick = 1s;

bool sends_anything(const std::vector<gateway::Action>& actions) {
  return std::any_of(actions.begin(), actions.end(),
                     [](const auto& action) { return std::holds_alternative<gateway::action::Send>(action); });
}

// What the initiator knows of its stream as the steps go by.
struct InitiatorState {
  // Its link is the pipe's.
  LinkOpener opener;
  // Set when the link can no longer carry what standard input still holds.
  bool link_lost = false;
};

// An inbound frame's step: the link is opened on the target's first announce and identified on once it is up.
void initiator_frame_step(NodeStep& step, InitiatorState& pipe) {
  if (const auto link = pipe.opener.on_frame(step)) step.handle(gateway::event::IdentifyOnLink{*link});
}

// A link that goes before the end of standard input has been sent would lose the rest: that ends the run.
void end_if_link_lost(NodeStep& step, InitiatorState& pipe) {
  const auto& link = pipe.opener.link();
  if (link && link_closed(step.actions(), *link)) {
    pipe.link_lost = true;
    step.finish();
  }
}

void initiator_chunk_step(NodeStep& step, InitiatorState& pipe, std::optional<Bytes> chunk) {
  if (!chunk) {
    // The end of standard input: the close goes out, and the run ends only once it and everything before it
    // has been written to the connection.
    step.handle(gateway::event::CloseLink{*pipe.opener.link()});
    step.finish_after_flush();
    return;
  }
  step.handle(gateway::event::LinkSend{0, *pipe.opener.link(), Frame(std::move(*chunk))});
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

  InitiatorState pipe{LinkOpener(target)};
  node.on_tick([&](NodeStep& step) {
    end_if_link_lost(step, pipe);
    pipe.opener.on_tick(step);
  });
  node.on_frame([&](NodeStep& step) {
    initiator_frame_step(step, pipe);
    end_if_link_lost(step, pipe);
  });
  node.add_input<Bytes>(
      chunks, [&](NodeStep& step, std::optional<Bytes> chunk) { initiator_chunk_step(step, pipe, std::move(chunk)); },
      [&] { return pipe.opener.link().has_value(); });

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

asio::awaitable<CommandResult> listen_for_pipe(Runtime& rt, cli_command::Pipe args) {
  iface::TcpLinkConfig config{*args.bind, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_server_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  crypto::OsRandom random;
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), kListenerTick);
  PipeListener listener(node, args.timeout, STDOUT_FILENO);
  print_error_line("dvnipe: listening on " + *args.bind);
  print_error_line("dvnipe: pipe destination is " + to_hex(listener.destination().bytes()));

  co_await node.run(std::nullopt);
  node.cancel_link();

  switch (listener.end()) {
    case PipeListener::End::Idle:
      print_error_line("dvnipe: no pipe data within " + std::to_string(args.timeout) + "s; stopping");
      break;
    case PipeListener::End::PeerClosed:
      print_error_line("dvnipe: pipe closed by peer");
      break;
    case PipeListener::End::StreamTimedOut:
      co_return text_error("dvnipe: the pipe's link timed out before the stream was closed");
    case PipeListener::End::CarrierLost:
      co_return text_error("dvnipe: the connection to the pipe's sender ended before the stream was closed");
    case PipeListener::End::OutputFailed:
      co_return unexpected(CommandError::from(*listener.output_error()));
    case PipeListener::End::Running:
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
