#pragma once
// A bounded multi-producer, single-consumer channel.
//
// Closing keeps what is queued: once every Sender is gone the Receiver still gets each queued item, and only
// then reports Closed. Once the Receiver is gone, sends fail and hand the item back.
//
// Waiting from coroutines: a wait completes on the waiter's own executor, whatever thread made it ready, so a
// receiver on the runtime's loop and senders on a thread of their own can share a channel. Waiters must run on a
// serialised executor (an io_context run by one thread, or a strand).
//
// Waiting from a plain thread: Sender::blocking_send (never from an event-loop thread). A thread blocked for room
// is woken once the receiver has taken half the queue.
//
// A lossless select. Racing receive() against a timer or another source can lose an item: the losing branch
// may already have taken it. Instead wait without taking, then take:
//
//   co_await (rx.async_wait_ready(as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
//   // then look at every source, in whatever order the loop chooses:
//   if (auto item = rx.try_receive()) { ... }                    // an item
//   else if (item.error() == RecvError::Closed) { ... }          // closed and drained
//   // RecvError::Empty: nothing for this source yet
//
// async_wait_ready takes nothing and leaves no trace when cancelled, so it can lose any race. A channel has a
// single consumer, so what it reported ready is still there for try_receive.
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "nimbor/crypto/expected.hpp"
#include "nimbor/iface/detail/wait_list.hpp"

namespace nimbor::iface {

enum class RecvError { Empty, Closed };

template <class T>
struct TrySendError {
  enum class Reason { Full, Closed };
  Reason reason;
  T item;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::uint64_t sent_total = 0;
  WaitList ready_waits;  // the receiver, waiting for an item or the close
  WaitList room_waits;   // coroutine senders, waiting for room
  std::condition_variable room_changed;
  std::size_t blocked_senders = 0;  // plain threads waiting on room_changed

  bool ready() const { return !queue.empty() || senders == 0; }
  bool has_room() const { return queue.size() < capacity || !receiver_alive; }
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <class T>
class Sender {
  using State = detail::ChannelState<T>;

 public:
  Sender() = default;  // holds no channel; every send fails
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  Result<void, TrySendError<T>> try_send(T item) {
    auto queued = queue(std::move(item), true);
    if (!queued) return unexpected(std::move(queued.error()));
    detail::wake_all(std::move(*queued));
    return {};
  }

  // As try_send, but the waiting receiver is not woken: the caller wakes it with wake_receiver() before it waits
  // or finishes. The receiver then takes at once what several sends queued, and a receiver waiting on the
  // caller's own event-loop thread runs within that call rather than after a turn of the loop.
  Result<void, TrySendError<T>> try_send_unwoken(T item) {
    auto queued = queue(std::move(item), false);
    if (!queued) return unexpected(std::move(queued.error()));
    return {};
  }

  void wake_receiver() {
    if (!state_) return;
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty()) woken = state_->ready_waits.take_all();
    }
    detail::wake_all_here(std::move(woken));
  }

  // Waits for room. Fails, handing the item back, when the receiver is gone or the wait is cancelled.
  asio::awaitable<Result<void, T>> send(T item) {
    for (;;) {
      auto sent = try_send(std::move(item));
      if (sent) co_return Result<void, T>{};
      if (sent.error().reason == TrySendError<T>::Reason::Closed) co_return unexpected(std::move(sent.error().item));
      item = std::move(sent.error().item);
      const auto [waited] = co_await async_wait_room(asio::experimental::as_tuple(asio::use_awaitable));
      if (waited) co_return unexpected(std::move(item));
    }
  }

  // For a plain thread: blocks until there is room. Fails, handing the item back, when the receiver is gone.
  Result<void, T> blocking_send(T item) {
    for (;;) {
      auto sent = try_send(std::move(item));
      if (sent) return {};
      if (sent.error().reason == TrySendError<T>::Reason::Closed) return unexpected(std::move(sent.error().item));
      item = std::move(sent.error().item);
      std::unique_lock lock(state_->mutex);
      ++state_->blocked_senders;
      state_->room_changed.wait(lock, [&] { return state_->has_room(); });
      --state_->blocked_senders;
    }
  }

  // Completes (void(std::error_code)) when the channel has room or the receiver is gone. Honours per-operation
  // cancellation.
  template <class CompletionToken>
  auto async_wait_room(CompletionToken&& token) {
    if (!state_) state_ = closed_state();
    return detail::async_wait_until(
        state_, &State::room_waits, [](const State& s) { return s.has_room(); }, std::forward<CompletionToken>(token));
  }

  // Items accepted by this channel so far, from every sender.
  std::uint64_t sent_total() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->sent_total;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Queues `item`. The receiver's waits, when taken, are for the caller to wake outside the lock.
  Result<std::vector<std::unique_ptr<detail::ParkedWait>>, TrySendError<T>> queue(T item, bool take_waits) {
    using Reason = typename TrySendError<T>::Reason;
    if (!state_) return unexpected(TrySendError<T>{Reason::Closed, std::move(item)});
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return unexpected(TrySendError<T>{Reason::Closed, std::move(item)});
    if (state_->queue.size() >= state_->capacity) return unexpected(TrySendError<T>{Reason::Full, std::move(item)});
    state_->queue.push_back(std::move(item));
    ++state_->sent_total;
    if (take_waits && !state_->ready_waits.empty()) woken = state_->ready_waits.take_all();
    return woken;
  }

  static std::shared_ptr<State> closed_state() {
    auto state = std::make_shared<State>(1);
    state->receiver_alive = false;
    return state;
  }

  void release() {
    if (!state_) return;
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) woken = state_->ready_waits.take_all();
    }
    detail::wake_all(std::move(woken));
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

template <class T>
class Receiver {
  using State = detail::ChannelState<T>;

 public:
  Receiver() = default;  // holds no channel; reports Closed
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  Result<T, RecvError> try_receive() {
    if (!state_) return unexpected(RecvError::Closed);
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
      item.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      if (!state_->room_waits.empty()) woken = state_->room_waits.take_all();
      // A blocked thread is woken once half the queue has been taken, not for every item: a producer that is
      // always ahead (a pump reading a file) then costs one wake-up per several items, and the receiver still
      // has items queued while it refills.
      if (state_->blocked_senders > 0 && state_->queue.size() <= state_->capacity / 2) {
        state_->room_changed.notify_all();
      }
    }
    detail::wake_all(std::move(woken));
    return std::move(*item);
  }

  // Completes (void(std::error_code)) when an item is queued or the channel is closed; takes nothing. Honours
  // per-operation cancellation, leaving the channel as it was.
  template <class CompletionToken>
  auto async_wait_ready(CompletionToken&& token) {
    if (!state_) state_ = closed_state();
    return detail::async_wait_until(
        state_, &State::ready_waits, [](const State& s) { return s.ready(); }, std::forward<CompletionToken>(token));
  }

  // The next item, or nothing once the channel is closed and drained (or the wait was cancelled). Not for
  // racing against other operations: see the select above.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      auto item = try_receive();
      if (item) co_return std::move(*item);
      if (item.error() == RecvError::Closed) co_return std::nullopt;
      const auto [waited] = co_await async_wait_ready(asio::experimental::as_tuple(asio::use_awaitable));
      if (waited) co_return std::nullopt;
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static std::shared_ptr<State> closed_state() {
    auto state = std::make_shared<State>(1);
    state->senders = 0;
    return state;
  }

  void release() {
    if (!state_) return;
    std::vector<std::unique_ptr<detail::ParkedWait>> woken;
    std::vector<std::unique_ptr<detail::ParkedWait>> ended;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      woken = state_->room_waits.take_all();
      // Its own waits go with it, ended here while their executor surely lives: a sender that outlives the
      // receiver's event loop (a plain thread, say) must find nothing of that loop left to wake.
      ended = state_->ready_waits.take_all();
      if (state_->blocked_senders > 0) state_->room_changed.notify_all();
    }
    detail::wake_all(std::move(woken));
    for (auto& wait : ended) wait->complete(asio::error::operation_aborted);
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

// A channel holding at most `capacity` (at least 1) items.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity < 1 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace nimbor::iface
