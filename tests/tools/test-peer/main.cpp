// A peer for the tests: a node on the project's own engine behind a TCP server link on 127.0.0.1, announcing
// one destination that proves the data it receives and serves remote execution, and a remote-management
// destination. Nothing else in this system answers a probe or a link request.
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "closing_links.hpp"
#include "delayed_proofs.hpp"
#include "fetch_responder.hpp"
#include "flood.hpp"
#include "hex.hpp"
#include "nimbor/gateway/gateway_testing.hpp"
#include "nimbor/iface/runtime.hpp"
#include "options.hpp"
#include "peer_node.hpp"
#include "record.hpp"
#include "request_services.hpp"
#include "say.hpp"
#include "stream_flood.hpp"

namespace nimbor::test_peer {
namespace {

asio::awaitable<int> serve(iface::Runtime& rt, Options options) {
  iface::TcpLinkConfig config{"127.0.0.1:" + std::to_string(options.port), iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_server_start(rt, std::move(config));
  if (!link) {
    std::fprintf(stderr, "mesh-peer: %s\n", link.error().display().c_str());
    co_return 1;
  }
  crypto::OsRandom random;
  gateway::Identity identity = gateway::identity_generate(random);
  const gateway::IdentityHash node_hash = gateway::identity_hash(identity.public_identity());
  PeerNode node(rt, std::move(*link), std::move(identity), options);
  if (options.prove) gateway::GatewayTesting::prove_all(node.gateway(), node.destination());
  if (options.proof_delay.count() > 0) node.add_responder(std::make_unique<DelayedProofs>(options.proof_delay));
  if (options.close_links) node.add_responder(std::make_unique<ClosingLinks>());
  if (!options.allowed.empty()) {
    std::set<gateway::IdentityHash> allowed;
    for (const Bytes& hash : options.allowed) allowed.insert(*gateway::IdentityHash::from_view(hash));
    gateway::GatewayTesting::set_request_policy(node.gateway(), gateway::RequestPolicy::allow_list(allowed));
  }
  RequestScript script = default_request_script();
  for (const auto& [path, data] : options.replies) script.replies[path] = data;
  script.delay = options.reply_delay;
  script.answer = options.reply;
  node.add_responder(std::make_unique<RequestServices>(std::move(script)));
  if (options.fetch_root) {
    node.add_responder(
        std::make_unique<FetchResponder>(*options.fetch_root, options.fetch_allow, options.fetch_metadata));
  }
  if (options.withhold_resource_proof) node.add_responder(std::make_unique<WithheldResourceProofs>());
  test::say("destination " + test::hex(node.destination()));
  test::say("node " + test::hex(node_hash));
  test::say("ready");
  co_await node.run();
  co_return 0;
}

asio::awaitable<int> close_every_connection(std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), port});
  test::say("ready");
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
  const auto parsed = parse_options(argc, argv, error);
  if (!parsed) {
    std::fprintf(stderr, "mesh-peer: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (parsed->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  nimbor::iface::Runtime rt;
  if (parsed->close_at_once) return rt.block_on(close_every_connection(parsed->port));
  if (parsed->flood) return rt.block_on(flood_every_connection(parsed->port));
  if (parsed->record) return rt.block_on(record_every_connection(parsed->port));
  if (parsed->flood_streams_to) {
    return rt.block_on(flood_streams(rt, *parsed->flood_streams_to,
                                     *nimbor::gateway::DestinationHash::from_view(parsed->flood_target)));
  }
  return rt.block_on(serve(rt, *parsed));
}
