// A peer for the tests: a node on the project's own engine behind a TCP server link on 127.0.0.1, announcing
// one destination that proves the data it receives. Nothing else in this system answers a probe.
//
//   mesh-peer --port N [--hops H] [--proof-delay MS] [--no-proof] [--close-at-once]
//
// Prints "destination <hex>" and then "ready" once it listens; runs until it is killed.
//   --hops H          its announces arrive as if they had travelled H hops
//   --proof-delay MS  each proof is written MS milliseconds late
//   --no-proof        data is received but never proven
//   --close-at-once   no engine: every connection is accepted and closed at once
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <string>

#include "delayed_proofs.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/iface/runtime.hpp"
#include "hex.hpp"
#include "options.hpp"
#include "peer_node.hpp"

namespace nimbor::test_peer {
namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

asio::awaitable<int> serve(iface::Runtime& rt, Options options) {
  iface::TcpLinkConfig config{"127.0.0.1:" + std::to_string(options.port), 1};
  auto link = co_await iface::tcp_server_start(rt, std::move(config));
  if (!link) {
    std::fprintf(stderr, "mesh-peer: %s\n", link.error().display().c_str());
    co_return 1;
  }
  PeerNode node(std::move(*link), options);
  if (options.prove) gateway::GatewayTesting::prove_all(node.gateway(), node.destination());
  if (options.proof_delay.count() > 0) {
    node.add_responder(std::make_unique<DelayedProofs>(co_await asio::this_coro::executor, options.proof_delay));
  }
  say("destination " + test::hex(node.destination()));
  say("ready");
  co_await node.run();
  co_return 0;
}

asio::awaitable<int> close_every_connection(std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), port});
  say("ready");
  for (;;) {
    auto connection = co_await acceptor.async_accept(asio::use_awaitable);
    connection.close();
  }
}

}  // namespace
}  // namespace nimbor::test_peer

int main(int argc, char** argv) {
  using namespace nimbor::test_peer;
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  const auto options = parse_options(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "mesh-peer: %s\n%s\n", error.c_str(), kUsage);
    return 2;
  }
  nimbor::iface::Runtime rt;
  if (options->close_at_once) return rt.block_on(close_every_connection(options->port));
  return rt.block_on(serve(rt, *options));
}
