#include "peer_node.hpp"

#include <chrono>

namespace nimbor::test_peer {
namespace {

using namespace std::chrono_literals;

// Often, so a probe does not wait long for the announce it needs.
constexpr auto kAnnounceInterval = 100ms;

// The same announce as if it had come over `hops` hops: the hops byte is not signed.
Frame with_hops(const Frame& frame, std::uint8_t hops) {
  Bytes bytes = frame.to_bytes();
  if (bytes.size() > 1) bytes[1] = hops;
  return Frame(std::move(bytes));
}

}  // namespace

PeerNode::PeerNode(iface::Runtime& runtime, iface::InterfaceHandle link, gateway::Identity identity,
                   const Options& options)
    : node_(std::move(link), std::move(identity), runtime.executor(), kAnnounceInterval), options_(options) {
  destination_ = node_.engine().register_destination(gateway::DestinationName("testpeer", {"probe"}));
  management_ = node_.engine().register_destination(gateway::DestinationName("dvntransport", {"remote", "management"}));
  // Every engine tick announces both destinations anew, the probe's last: a probe sends on that announce, and
  // the other one, already handled by then, does not stand between its payload and the proof.
  node_.on_tick([this](iface::NodeStep& step) {
    const std::size_t before = step.actions().size();
    step.handle(gateway::event::AnnounceDestination{management_, Frame()});
    step.handle(gateway::event::AnnounceDestination{destination_, Frame()});
    for (std::size_t i = before; i < step.actions().size(); ++i) {
      if (auto* send = std::get_if<gateway::action::Send>(&step.actions()[i])) {
        send->frame = with_hops(send->frame, options_.announce_hops);
      }
    }
  });
  node_.on_frame([this](iface::NodeStep& step) {
    for (auto& responder : responders_) responder->on_step(node_, step);
  });
}

asio::awaitable<void> PeerNode::run() {
  co_await node_.run(std::nullopt);
}

}  // namespace nimbor::test_peer
