#include "peer_node.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>

namespace nimbor::test_peer {
namespace {

using namespace std::chrono_literals;

// Often, so a probe does not wait long for the announce it needs.
constexpr auto kAnnounceInterval = 100ms;

gateway::Instant engine_now() {
  return gateway::Instant::from_steady(std::chrono::steady_clock::now());
}

// The same announce as if it had come over `hops` hops: the hops byte is not signed.
Frame with_hops(const Frame& frame, std::uint8_t hops) {
  Bytes bytes = frame.to_bytes();
  if (bytes.size() > 1) bytes[1] = hops;
  return Frame(std::move(bytes));
}

}  // namespace

void report_failure(const char* task, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mesh-peer: %s failed: %s\n", task, e.what());
  }
}

PeerNode::PeerNode(iface::InterfaceHandle link, const Options& options)
    : link_(std::move(link)),
      options_(options),
      gateway_(gateway::identity_generate(random_), false, engine_now(), random_) {
  gateway_.attach_interface(1);
  destination_ = gateway_.register_destination(gateway::DestinationName("testpeer", {"probe"}));
}

asio::awaitable<void> PeerNode::write(std::vector<gateway::Action> actions) {
  for (auto& action : actions) {
    if (auto* send = std::get_if<gateway::action::Send>(&action)) {
      if (!co_await link_.outbound.send(std::move(send->frame))) co_return;
    }
  }
}

asio::awaitable<void> PeerNode::announce_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto actions = gateway_.handle(gateway::event::Tick{engine_now()});
    auto announce = gateway_.handle(gateway::event::AnnounceDestination{destination_, Frame()});
    for (auto& action : announce) {
      if (auto* send = std::get_if<gateway::action::Send>(&action)) {
        send->frame = with_hops(send->frame, options_.announce_hops);
      }
      actions.push_back(std::move(action));
    }
    co_await write(std::move(actions));
    timer.expires_after(kAnnounceInterval);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> PeerNode::run() {
  asio::co_spawn(co_await asio::this_coro::executor, announce_loop(),
                 [](std::exception_ptr error) { report_failure("announcing", error); });
  while (auto frame = co_await link_.inbound.receive()) {
    auto actions = gateway_.handle(gateway::event::InboundFrame{1, std::move(*frame)});
    for (auto& responder : responders_) responder->on_step(*this, actions);
    co_await write(std::move(actions));
  }
}

}  // namespace nimbor::test_peer
