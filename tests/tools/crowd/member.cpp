#include "member.hpp"

#include <chrono>
#include <cstdio>

#include "nimbor/crypto/random.hpp"

namespace nimbor::hostile_peer {

using namespace std::chrono_literals;

asio::awaitable<std::unique_ptr<iface::NodeDriver>> connect_member(iface::Runtime& rt, const std::string& address) {
  // Named, not a temporary inside the co_await: g++ 12 frees such a temporary twice.
  iface::TcpLinkConfig config{address, iface::kNodeInterfaceId};
  auto link = co_await iface::tcp_client_start(rt, std::move(config));
  if (!link) {
    std::fprintf(stderr, "hostile-peer: %s\n", link.error().display().c_str());
    co_return nullptr;
  }
  crypto::OsRandom random;
  co_return std::make_unique<iface::NodeDriver>(std::move(*link), gateway::identity_generate(random), rt.executor(),
                                                100ms);
}

const gateway::action::AnnounceReceived* announce_of(const std::vector<gateway::Action>& actions,
                                                     const gateway::DestinationHash& target) {
  for (const auto& action : actions) {
    const auto* announce = std::get_if<gateway::action::AnnounceReceived>(&action);
    if (announce && announce->destination == target) return announce;
  }
  return nullptr;
}

}  // namespace nimbor::hostile_peer
