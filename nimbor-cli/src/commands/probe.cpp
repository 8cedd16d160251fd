#include "commands/probe.hpp"

#include <chrono>
#include <optional>

#include "args.hpp"
#include "commands/commands.hpp"
#include "commands/probe_text.hpp"
#include "exchange/node_exchange.hpp"
#include "nimbor/cli/output.hpp"
#include "nimbor/gateway/header.hpp"
#include "nimbor/iface/tcp/framing.hpp"

namespace nimbor::cli {
namespace {

using namespace std::chrono_literals;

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
};

template <class A>
const A* first_of(const std::vector<gateway::Action>& actions, auto&& matches) {
  for (const auto& action : actions) {
    if (const auto* found = std::get_if<A>(&action); found && matches(*found)) return found;
  }
  return nullptr;
}

asio::awaitable<LoopOutcome<ProbeReply>> probe_loop(NodeExchange& exchange, ProbeState& probe) {
  for (;;) {
    const auto taken = co_await exchange.select_frame_or_tick();
    if (!taken) co_return unexpected(LoopEnd::TimedOut);
    if (std::holds_alternative<loop_event::Closed>(*taken)) co_return unexpected(LoopEnd::InterfaceClosed);
    exchange.handle_taken(*taken);
    if (std::holds_alternative<loop_event::Frame>(*taken)) {
      // The payload goes once, on the first announce of the target; later announces are ignored.
      if (!probe.sent_at && first_of<gateway::action::AnnounceReceived>(exchange.actions, [&](const auto& announce) {
            return announce.destination == probe.target;
          })) {
        probe.sent_at = exchange.loop.clock().now();
        exchange.handle_command(gateway::event::SendData{0, probe.target.bytes(), Frame::copy_of(probe.payload)});
      }
      // The engine keeps only the payload's receipt, so any proof is the payload's.
      const auto* proof = first_of<gateway::action::ProofReceived>(exchange.actions, [](const auto&) { return true; });
      if (proof && probe.sent_at) {
        co_return ProbeReply{exchange.loop.clock().now() - *probe.sent_at, proof->hops};
      }
    }
    if (!co_await exchange.flush_actions()) co_return unexpected(LoopEnd::TimedOut);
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
  ProbeState probe{gateway::DestinationHash(*target), Bytes(size), std::nullopt};
  random.fill(probe.payload);

  iface::TcpLinkConfig config{peer, kLinkInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) co_return unexpected(CommandError::from(link.error()));
  NodeExchange exchange(std::move(*link), gateway::identity_generate(random), co_await asio::this_coro::executor,
                        kProbeTick);
  if (auto printed = print_line("probe: probing " + destination + " via " + peer + " (" + std::to_string(size) +
                                "-byte payload)\u2026");
      !printed) {
    co_return printed;
  }
  exchange.start_loop(timeout_seconds);
  const auto outcome = co_await probe_loop(exchange, probe);
  exchange.cancel_link();

  if (!outcome) {
    if (outcome.error() == LoopEnd::InterfaceClosed) co_return text_error(kInterfaceClosed);
    co_return text_error("probe: timed out after " + std::to_string(timeout_seconds) + "s (no reply)");
  }
  if (auto printed = print_line("probe: valid reply from " + destination); !printed) co_return printed;
  co_return print_line("probe: round-trip time " + round_trip_text(outcome->elapsed) + " over " +
                       proof_hops_text(outcome->hops));
}

CommandResult run_probe(Runtime& rt, cli_command::Probe args) {
  if (!args.peer) return text_error("--peer <host:port> is required to probe");
  return rt.block_on(
      probe_destination(rt, std::move(args.destination), std::move(*args.peer), args.size, args.timeout));
}

}  // namespace nimbor::cli
