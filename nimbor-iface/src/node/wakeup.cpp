#include "nimbor/iface/node/wakeup.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace nimbor::iface {

struct LoopWakeup::State {
  explicit State(asio::any_io_executor ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  bool notified = false;
  bool waiting = false;
};

LoopWakeup::LoopWakeup(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

LoopWakeup::~LoopWakeup() = default;

std::weak_ptr<void> LoopWakeup::notifier() const {
  return state_;
}

void LoopWakeup::notify(const std::weak_ptr<void>& notifier) {
  auto alive = notifier.lock();
  if (!alive) return;
  auto* state = static_cast<State*>(alive.get());
  // The flag and the timer are touched only on the loop's executor.
  asio::post(state->executor, [weak = std::weak_ptr<void>(alive)] {
    auto held = weak.lock();
    if (!held) return;
    auto* s = static_cast<State*>(held.get());
    s->notified = true;
    if (s->waiting) s->timer.cancel();
  });
}

asio::awaitable<void> LoopWakeup::wait(Instant until, const Clock& clock) {
  // Hold the state: a notify posted before the loop's end must still find it.
  const auto state = state_;
  if (state->notified) {
    state->notified = false;
    co_return;
  }
  // A wait of more than a day is cut short; the caller looks again and waits anew.
  constexpr Duration longest = std::chrono::hours(24);
  const Instant now = clock.now();
  const Duration left = until <= now ? Duration::zero() : (until - now > longest ? longest : until - now);
  state->timer.expires_after(left);
  state->waiting = true;
  asio::error_code ignored;
  co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  state->waiting = false;
  state->notified = false;
}

}  // namespace nimbor::iface
