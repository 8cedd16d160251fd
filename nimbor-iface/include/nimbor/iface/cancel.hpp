#pragma once
// A cancellation token shared by a link's holder and its tasks. Copies share one state: cancelling any copy
// cancels them all; dropping a copy cancels nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "nimbor/iface/detail/wait_list.hpp"

namespace nimbor::iface {

class CancelToken {
  struct State;

 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  // Idempotent; safe from any thread.
  void cancel();
  bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

  // Completes (void(std::error_code)) once the token is cancelled, at once if it already is. A waiter must run
  // on a serialised executor (an io_context run by one thread, or a strand). Honours per-operation
  // cancellation, so it can be raced against other operations.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return detail::async_wait_until(
        state_, &State::waits, [](const State& state) { return state.cancelled.load(std::memory_order_relaxed); },
        std::forward<CompletionToken>(token));
  }

  // Runs `callback` once, on the cancelling thread, when the token is cancelled (at once, on this thread, if
  // it already is), unless the subscription has been dropped first. Callbacks must be short and must not
  // call back into the token; a callback that has started may still be running when its subscription drops,
  // so it should own what it touches.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    ~Subscription() { release(); }

   private:
    friend class CancelToken;
    Subscription(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void release();
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Subscription on_cancel(std::function<void()> callback);

 private:
  struct State {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    detail::WaitList waits;
    std::uint64_t next_callback_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace nimbor::iface
