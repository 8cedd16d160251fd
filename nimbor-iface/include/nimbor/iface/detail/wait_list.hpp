#pragma once
// Parked asynchronous waits for the channel, the cancellation token and the link's write progress. A wait is
// woken from whatever thread changes its owner's state and completes on the waiter's own executor.
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace nimbor::iface::detail {

class ParkedWait {
 public:
  virtual ~ParkedWait() = default;
  // Thread-safe: hands `error` to the waiter on its own executor, never inline.
  virtual void complete(std::error_code error) = 0;
  // Runs the waiter within this call when it is made on the waiter's own event-loop thread, as complete()
  // otherwise. Only for a waker holding no lock, at a point where whatever the waiter then does may run.
  virtual void complete_here(std::error_code error) = 0;
};

// Not synchronised: its owner guards it with its own mutex.
class WaitList {
 public:
  std::uint64_t add(std::unique_ptr<ParkedWait> wait) {
    waits_.emplace_back(next_id_, std::move(wait));
    return next_id_++;
  }
  // Null when the wait was already woken.
  std::unique_ptr<ParkedWait> remove(std::uint64_t id) {
    for (auto it = waits_.begin(); it != waits_.end(); ++it) {
      if (it->first != id) continue;
      auto wait = std::move(it->second);
      waits_.erase(it);
      return wait;
    }
    return nullptr;
  }
  // Waking happens outside the owner's lock: take the waits under it, complete them after.
  std::vector<std::unique_ptr<ParkedWait>> take_all() {
    std::vector<std::unique_ptr<ParkedWait>> taken;
    taken.reserve(waits_.size());
    for (auto& entry : waits_) taken.push_back(std::move(entry.second));
    waits_.clear();
    return taken;
  }
  bool empty() const { return waits_.empty(); }

 private:
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<ParkedWait>>> waits_;
};

inline void wake_all(std::vector<std::unique_ptr<ParkedWait>> waits) {
  for (auto& wait : waits) wait->complete({});
}

inline void wake_all_here(std::vector<std::unique_ptr<ParkedWait>> waits) {
  for (auto& wait : waits) wait->complete_here({});
}

// Whether `executor` is an event loop that this thread is running.
template <class Executor>
bool runs_in_this_thread(const Executor& executor) {
  if constexpr (std::is_same_v<Executor, asio::io_context::executor_type>) {
    return executor.running_in_this_thread();
  } else if constexpr (std::is_same_v<Executor, asio::any_io_executor>) {
    const auto* loop = executor.template target<asio::io_context::executor_type>();
    return loop && loop->running_in_this_thread();
  } else {
    return false;
  }
}

template <class Handler>
class HandlerWait final : public ParkedWait {
 public:
  explicit HandlerWait(Handler handler)
      : handler_(std::move(handler)),
        // Tracked, so the waiter's event loop does not run out of work while the wait is parked.
        executor_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void complete(std::error_code error) override {
    asio::post(executor_, [handler = std::move(handler_), error]() mutable { finish(std::move(handler), error); });
  }

  void complete_here(std::error_code error) override {
    if (!runs_in_this_thread(asio::get_associated_executor(handler_))) return complete(error);
    finish(std::move(handler_), error);
  }

 private:
  static void finish(Handler handler, std::error_code error) {
    // Our cancellation handler must not outlive the wait; the slot belongs to the waiter's executor, which is
    // where this runs.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.clear();
    std::move(handler)(error);
  }

  Handler handler_;
  std::decay_t<decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                                     asio::execution::outstanding_work.tracked))>
      executor_;
};

// Completes with no error at once when `ready(state)` holds, otherwise when the owner wakes the wait from
// `state.*list`. State is a shared object with a `std::mutex mutex`. A per-operation cancellation (terminal,
// partial or total) completes a parked wait with operation_aborted and changes nothing else, so the wait can
// lose a race against another operation without taking anything with it.
template <class State, class Ready, class CompletionToken>
auto async_wait_until(std::shared_ptr<State> state, WaitList State::*list, Ready ready, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(std::error_code)>(
      [](auto handler, std::shared_ptr<State> owner, WaitList State::*waits, Ready is_ready) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto wait = std::make_unique<HandlerWait<decltype(handler)>>(std::move(handler));
        std::unique_lock lock(owner->mutex);
        if (is_ready(*owner)) {
          lock.unlock();
          wait->complete({});
          return;
        }
        const std::uint64_t id = ((*owner).*waits).add(std::move(wait));
        lock.unlock();
        if (!slot.is_connected()) return;
        slot.assign([weak = std::weak_ptr<State>(owner), waits, id](asio::cancellation_type type) {
          if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                       asio::cancellation_type::total)) == asio::cancellation_type::none) {
            return;
          }
          auto target = weak.lock();
          if (!target) return;
          std::unique_ptr<ParkedWait> parked;
          {
            std::lock_guard guard(target->mutex);
            parked = ((*target).*waits).remove(id);
          }
          if (parked) parked->complete(asio::error::operation_aborted);
        });
      },
      token, std::move(state), list, std::move(ready));
}

}  // namespace nimbor::iface::detail
