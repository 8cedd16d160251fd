/*
 * Runs a token's cancellation once and manages the callbacks registered for it. cancel(),
 * on_cancel() and a subscription's release() share one state under its mutex: cancel() takes the
 * waits and callbacks out while holding it, then wakes and calls them after letting it go.
 */
#include "nimbor/iface/cancel.hpp"

namespace nimbor::iface {

void CancelToken::cancel() {
  std::vector<std::unique_ptr<detail::ParkedWait>> waits;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load(std::memory_order_relaxed)) return;
    state_->cancelled.store(true, std::memory_order_release);
    waits = state_->waits.take_all();
    callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
  }
  detail::wake_all(std::move(waits));
  // Called without the mutex, so a callback may itself call on_cancel() or release a subscription;
  // under the lock that would deadlock.
  for (auto& [id, callback] : callbacks) callback();
}

CancelToken::Subscription CancelToken::on_cancel(std::function<void()> callback) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load(std::memory_order_relaxed)) {
      const std::uint64_t id = state_->next_callback_id++;
      state_->callbacks.emplace_back(id, std::move(callback));
      return Subscription(state_, id);
    }
  }
  // Already cancelled: the callback runs at once, on the caller's thread.
  callback();
  return {};
}

void CancelToken::Subscription::release() {
  if (!state_) return;
  std::function<void()> dropped;  // destroyed after the lock: it may own the last reference to something big
  {
    std::lock_guard lock(state_->mutex);
    auto& callbacks = state_->callbacks;
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
      if (it->first == id_) {
        dropped = std::move(it->second);
        callbacks.erase(it);
        break;
      }
    }
  }
  state_.reset();
  id_ = 0;
}

}  // namespace nimbor::iface
