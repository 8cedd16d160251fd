#include "nimbor/iface/node/wakeup.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "nimbor/iface/detail/wait_list.hpp"

namespace nimbor::iface {
namespace {

using namespace std::chrono_literals;

// How far the armed timer may be from a new wait's end and still serve it. Waits on the system's clock for the
// same instant differ only by the moment each was computed; a hand-moved test clock moves them further.
constexpr Duration kSameExpiry = 100us;

}  // namespace

struct LoopWakeup::State {
  explicit State(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  // Stays armed across waits for the same instant, so a loop woken by its inputs does not set it anew.
  asio::steady_timer timer;
  bool armed = false;
  std::chrono::steady_clock::time_point armed_expiry;
  // Tells the timer's current wait from one it replaced, whose completion may still be queued.
  std::uint64_t generation = 0;
  bool notified = false;
  // The suspended wait's completion, kept until a notify or the timer resumes it.
  std::unique_ptr<detail::ParkedWait> waiter;

  // Resumes the suspended wait on this call stack: the caller is a completion already running on the loop, so
  // the loop goes on without another turn of the event queue.
  void resume() {
    auto waiting = std::move(waiter);
    if (!waiting) return;
    notified = false;
    waiting->complete_here({});
  }
};

LoopWakeup::LoopWakeup(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

LoopWakeup::~LoopWakeup() = default;

std::weak_ptr<void> LoopWakeup::notifier() const {
  return state_;
}

void LoopWakeup::notify(const std::weak_ptr<void>& notifier) {
  // Held for the call: the resumed loop may end and drop its wakeup before this returns.
  auto alive = notifier.lock();
  if (!alive) return;
  auto& state = *static_cast<State*>(alive.get());
  if (state.waiter) {
    state.resume();
  } else {
    state.notified = true;
  }
}

asio::awaitable<void> LoopWakeup::wait(Instant until, const Clock& clock) {
  // The frame keeps no owning reference to the state: a state that held this frame's completion and the frame
  // that held the state would keep each other alive.
  State& state = *state_;
  if (state.notified) {
    state.notified = false;
    co_return;
  }
  const Instant now = clock.now();
  if (until <= now) {
    // Due already: one turn of the event queue, so what the link has queued meanwhile is not starved.
    co_await asio::post(state.executor, asio::use_awaitable);
    state.notified = false;
    co_return;
  }
  const auto expiry = std::chrono::steady_clock::now() + std::min(until - now, kLongestWait);
  const auto apart = expiry > state.armed_expiry ? expiry - state.armed_expiry : state.armed_expiry - expiry;
  if (!state.armed || apart > kSameExpiry) {
    state.timer.expires_at(expiry);
    state.armed = true;
    state.armed_expiry = expiry;
    state.timer.async_wait(
        [weak = std::weak_ptr<State>(state_), generation = ++state.generation](std::error_code error) {
          auto held = weak.lock();
          if (!held || error || held->generation != generation) return;
          held->armed = false;
          held->resume();
        });
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [&state](auto handler) {
        state.waiter = std::make_unique<detail::HandlerWait<decltype(handler)>>(std::move(handler));
      },
      asio::use_awaitable);
}

}  // namespace nimbor::iface
