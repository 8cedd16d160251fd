#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "crowd.hpp"
#include "member.hpp"
#include "nimbor/crypto/random.hpp"
#include "nimbor/gateway/link.hpp"
#include "say.hpp"

namespace nimbor::hostile_peer {
namespace {

using namespace std::chrono_literals;

struct Tally {
  std::size_t announced = 0;
  std::size_t sent = 0;
};

// The requests are written by hand, so this node's engine knows nothing of them and drops the proofs that come
// back: no handshake is ever completed.
asio::awaitable<void> send_requests(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                    iface::Duration period, Tally& tally) {
  auto node = co_await connect_member(rt, address);
  if (!node) co_return;
  crypto::OsRandom random;
  std::optional<gateway::PublicIdentity> identity;
  node->on_frame([&](iface::NodeStep& step) {
    if (identity) return;
    if (const auto* announce = announce_of(step.actions(), target)) {
      identity = announce->identity;
      ++tally.announced;
    }
  });
  node->add_timer(period, [&](iface::NodeStep& step) {
    if (!identity) return;
    auto opening = gateway::initiate_link(step.engine().now(), target, *identity, 8192, random);
    step.actions().push_back(gateway::action::Send{iface::kNodeInterfaceId, Frame(std::move(opening.request))});
    ++tally.sent;
  });
  co_await node->run(std::nullopt);
}

}  // namespace

asio::awaitable<int> flood_requests(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                    std::size_t connections, std::size_t rate) {
  Tally tally;
  const auto period = std::chrono::duration_cast<iface::Duration>(1s) * connections / rate;
  for (std::size_t i = 0; i < connections; ++i) spawn_member(rt, send_requests(rt, address, target, period, tally));
  asio::steady_timer pause(rt.executor());
  while (tally.announced < connections) {
    pause.expires_after(50ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  test::say("flooding");
  for (;;) {
    pause.expires_after(1s);
    co_await pause.async_wait(asio::use_awaitable);
    test::say("sent " + std::to_string(tally.sent));
  }
}

}  // namespace nimbor::hostile_peer
