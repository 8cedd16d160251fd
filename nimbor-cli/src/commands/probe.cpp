#include "commands/probe.hpp"

#include <chrono>
#include <optional>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/probe_text.hpp"
#include "commands/step_actions.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/iface/node/driver.hpp"
#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;
using iface::Duration;
using iface::Instant;

constexpr Duration kProbeTick = 200ms;

// A SINGLE data packet: its header, the ephemeral key, then a token (IV, padded ciphertext, MAC).
constexpr std::size_t probe_frame_size(std::size_t payload) {
  return gateway::kH1HeaderLen + 32 + 16 + (payload / 16 + 1) * 16 + 32;
}

// The largest payload whose packet the link's framing still carries; a larger one would be dropped by the
// receiving link and the probe could only time out.
constexpr std::size_t kMaxProbePayload = [] {
  std::size_t size = iface::MAX_FRAME;
  while (probe_frame_size(size) > iface::MAX_FRAME) --size;
  return size;
}();

struct ProbeReply {
  Duration elapsed;
  std::uint8_t hops;
};

struct ProbeState {
  gateway::DestinationHash target;
  Bytes payload;
  std::optional<Instant> sent_at;
  std::optional<ProbeReply> reply;
};

// One inbound frame's step: the payload goes once, on the first announce of the target; the first proof ends
// the probe. Ticks need nothing of the probe's own.
void probe_frame_step(iface::NodeStep& step, ProbeState& probe, const iface::Clock& clock) {
  if (!probe.sent_at && announce_of(step.actions(), probe.target)) {
    probe.sent_at = clock.now();
    step.handle(gateway::event::SendData{0, probe.target.bytes(), Frame::copy_of(probe.payload)});
  }
  // The engine keeps only the payload's receipt, so any proof is the payload's. The time runs to the start of the
  // step that handles it, when the proof was taken off the link: checking its signature is not part of the trip.
  const auto* proof = first_of<gateway::action::ProofReceived>(step.actions());
  if (proof && probe.sent_at) {
    probe.reply = ProbeReply{step.now() - *probe.sent_at, proof->hops};
    step.finish();
  }
}

}  // namespace

asio::awaitable<CommandResult> probe_destination(iface::Runtime& rt, std::string destination, std::string peer,
                                                 std::size_t size, std::uint64_t timeout_seconds) {
  auto target = parse_destination_hash(destination);
  if (!target) co_return text_error(target.error());
  if (size > kMaxProbePayload) {
    co_return text_error("--size " + std::to_string(size) + " is larger than one packet can carry (at most " +
                         std::to_string(kMaxProbePayload) + " bytes)");
  }
  crypto::OsRandom random;
  ProbeState probe{gateway::DestinationHash(*target), Bytes(size), std::nullopt, std::nullopt};
  random.fill(probe.payload);

  iface::TcpLinkConfig config{peer, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  iface::NodeDriver node(std::move(*link), gateway::identity_generate(random), rt.executor(), kProbeTick);
  node.on_frame([&](iface::NodeStep& step) { probe_frame_step(step, probe, node.clock()); });
  if (auto printed = print_line("probe: probing " + destination + " via " + peer + " (" + std::to_string(size) +
                                "-byte payload)\u2026");
      !printed) {
    co_return printed;
  }
  const iface::NodeEnd end = co_await node.run(timeout_seconds);
  node.cancel_link();

  if (end == iface::NodeEnd::InterfaceClosed) co_return text_error("interface closed");
  if (end == iface::NodeEnd::TimedOut || !probe.reply) {
    co_return text_error("probe: timed out after " + std::to_string(timeout_seconds) + "s (no reply)");
  }
  const ProbeReply& reply = *probe.reply;
  if (auto printed = print_line("probe: valid reply from " + destination); !printed) co_return printed;
  co_return print_line("probe: round-trip time " + round_trip_text(reply.elapsed) + " over " +
                       proof_hops_text(reply.hops));
}

CommandResult run_probe(Runtime& rt, cli_command::Probe args) {
  if (!args.peer) return text_error("--peer <host:port> is required to probe");
  return rt.block_on(
      probe_destination(rt, std::move(args.destination), std::move(*args.peer), args.size, args.timeout));
}

}  // namespace nimbor::cli
