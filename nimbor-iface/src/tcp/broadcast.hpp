#pragma once
// The server link's fan-out to its connections: a ring of encoded frames whose sender never waits. A send
// into a full ring overwrites the oldest item; a subscription that had not taken it learns how many items it
// missed and goes on with the oldest one still held. An item is released once every subscription that could
// see it has taken it, or when its slot is reused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "nimbor/gateway/frame.hpp"
#include "nimbor/iface/detail/wait_list.hpp"

namespace nimbor::iface {

namespace broadcast_detail {

struct Slot {
  Frame item;
  std::uint64_t seq = 0;
  std::size_t unread = 0;  // subscriptions that have yet to take it
};

struct State {
  explicit State(std::size_t capacity) : ring(capacity) {}
  std::mutex mutex;
  detail::WaitList waits;
  std::vector<Slot> ring;
  std::uint64_t head = 0;  // sequence of the next item sent
  std::size_t senders = 1;
  std::size_t subscriptions = 0;
  bool unwoken = false;  // items put since the waits were last woken

  std::uint64_t oldest() const { return head > ring.size() ? head - ring.size() : 0; }
  void release_unread(std::uint64_t from) {
    for (std::uint64_t seq = from < oldest() ? oldest() : from; seq < head; ++seq) {
      Slot& slot = ring[seq % ring.size()];
      if (slot.seq == seq && slot.unread > 0 && --slot.unread == 0) slot.item = Frame();
    }
  }
};

}  // namespace broadcast_detail

class BroadcastSubscription {
  using State = broadcast_detail::State;

 public:
  struct Received {
    enum class Kind { Item, Lagged, Empty, Closed };
    Kind kind;
    Frame item;                // Item
    std::uint64_t missed = 0;  // Lagged
  };

  BroadcastSubscription(BroadcastSubscription&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastSubscription& operator=(BroadcastSubscription&&) = delete;
  ~BroadcastSubscription() { release(); }

  // Sequence of the next item this subscription takes.
  std::uint64_t next() const { return next_; }

  Received try_receive() {
    std::lock_guard lock(state_->mutex);
    if (next_ < state_->head) {
      const std::uint64_t oldest = state_->oldest();
      if (next_ < oldest) {
        const std::uint64_t missed = oldest - next_;
        next_ = oldest;
        return {Received::Kind::Lagged, Frame(), missed};
      }
      auto& slot = state_->ring[next_ % state_->ring.size()];
      Received got{Received::Kind::Item, slot.item, 0};
      if (--slot.unread == 0) slot.item = Frame();
      ++next_;
      return got;
    }
    return {state_->senders == 0 ? Received::Kind::Closed : Received::Kind::Empty, Frame(), 0};
  }

  // Completes (void(std::error_code)) once there is something to receive or the channel is closed.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return detail::async_wait_until(
        state_, &State::waits, [next = next_](const State& s) { return next < s.head || s.senders == 0; },
        std::forward<CompletionToken>(token));
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->release_unread(next_);
      --state_->subscriptions;
    }
    state_.reset();
  }

 private:
  friend class BroadcastSender;
  BroadcastSubscription(std::shared_ptr<State> state, std::uint64_t next) : state_(std::move(state)), next_(next) {}
  std::shared_ptr<State> state_;
  std::uint64_t next_;
};

class BroadcastSender {
  using State = broadcast_detail::State;

 public:
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) woken = state_->waits.take_all();
    }
    detail::wake_all(std::move(woken));
  }

  // Hands `item` to every current subscription, or drops it when there is none, and returns the sequence of the
  // next item to be sent. No subscription is woken until wake_subscribers(), which the caller makes before it
  // waits or finishes: a waiting subscription then takes at once what several sends put, and one waiting on the
  // caller's own event-loop thread runs within that call.
  std::uint64_t send_unwoken(Frame item) {
    Frame overwritten;  // released outside the lock
    std::lock_guard lock(state_->mutex);
    if (state_->subscriptions > 0) {
      auto& slot = state_->ring[state_->head % state_->ring.size()];
      overwritten = std::exchange(slot.item, std::move(item));
      slot.seq = state_->head;
      slot.unread = state_->subscriptions;
      ++state_->head;
      state_->unwoken = true;
    }
    return state_->head;
  }

  void wake_subscribers() {
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (!std::exchange(state_->unwoken, false)) return;
      woken = state_->waits.take_all();
    }
    detail::wake_all_here(std::move(woken));
  }

  // Sees the items sent from now on.
  BroadcastSubscription subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->subscriptions;
    return BroadcastSubscription(state_, state_->head);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nimbor::iface
