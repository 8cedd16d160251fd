#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "crowd.hpp"
#include "member.hpp"
#include "say.hpp"

namespace nimbor::hostile_peer {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuiet = 2s;
// At most this many handshakes of the whole crowd are under way at once, and at least one per connection: the
// listener's proofs go to every connection, and a connection that falls a ring's length behind loses some. A
// request that has had no answer for a second is taken for dropped.
constexpr std::size_t kCrowdWindow = 256;
constexpr auto kGivenUp = 1s;

struct Tally {
  std::size_t announced = 0;  // connections that have heard the target
  std::size_t completed = 0;
  std::size_t running = 0;
  bool done = false;
  iface::Instant last_progress = iface::Instant::min();
};

// One connection's handshakes.
class Opener {
 public:
  Opener(gateway::DestinationHash target, std::size_t links, std::size_t window, Tally& tally)
      : target_(target), links_(links), window_(window), tally_(tally) {}

  void on_frame(iface::NodeStep& step) {
    for (const auto& action : step.actions()) {
      const auto* event = std::get_if<gateway::action::LinkEvent>(&action);
      if (event && std::holds_alternative<gateway::link_event::Established>(event->event)) {
        ++completed_;
        ++tally_.completed;
        last_answer_ = tally_.last_progress = step.now();
      }
    }
    if (!heard_ && announce_of(step.actions(), target_)) {
      heard_ = true;
      ++tally_.announced;
      last_answer_ = tally_.last_progress = step.now();
    }
    open_more(step);
  }

  void on_tick(iface::NodeStep& step) {
    if (tally_.done) return step.finish();
    if (step.now() - last_answer_ >= kGivenUp) given_up_ = opened_ - completed_;
    open_more(step);
  }

 private:
  void open_more(iface::NodeStep& step) {
    if (!heard_) return;
    while (opened_ < links_ && opened_ - completed_ - given_up_ < window_) {
      step.handle(gateway::event::OpenLink{target_});
      ++opened_;
    }
  }

  gateway::DestinationHash target_;
  std::size_t links_;
  std::size_t window_;
  Tally& tally_;
  bool heard_ = false;
  std::size_t opened_ = 0;
  std::size_t completed_ = 0;
  std::size_t given_up_ = 0;
  iface::Instant last_answer_{};
};

asio::awaitable<void> open_links(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                 std::size_t links, std::size_t window, Tally& tally) {
  auto node = co_await connect_member(rt, address);
  if (!node) {
    --tally.running;
    co_return;
  }
  Opener opener(target, links, window, tally);
  node->on_frame([&](iface::NodeStep& step) { opener.on_frame(step); });
  node->on_tick([&](iface::NodeStep& step) { opener.on_tick(step); });
  co_await node->run(std::nullopt);
  --tally.running;
}

}  // namespace

asio::awaitable<int> complete_handshakes(iface::Runtime& rt, std::string address, gateway::DestinationHash target,
                                         std::size_t connections, std::size_t links) {
  Tally tally;
  tally.running = connections;
  const std::size_t window = std::max<std::size_t>(1, kCrowdWindow / connections);
  for (std::size_t i = 0; i < connections; ++i) spawn_member(rt, open_links(rt, address, target, links, window, tally));
  asio::steady_timer pause(rt.executor());
  const auto quiet = [&] {
    return tally.announced == connections && iface::monotonic_clock().now() - tally.last_progress >= kQuiet;
  };
  while (tally.running > 0 && !quiet() && tally.completed < connections * links) {
    pause.expires_after(100ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  test::say("completed " + std::to_string(tally.completed));
  tally.done = true;
  while (tally.running > 0) {
    pause.expires_after(100ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return 0;
}

}  // namespace nimbor::hostile_peer
