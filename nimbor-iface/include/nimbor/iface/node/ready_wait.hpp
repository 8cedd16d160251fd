#pragma once
// One outstanding readiness wait of a channel (an item queued, room made), turned into a wakeup of the loop.
// The wait takes nothing from the channel, so it can be abandoned at any time; it is cancelled when dropped.
#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <memory>
#include <system_error>

#include "nimbor/iface/node/wakeup.hpp"

namespace nimbor::iface {

class ReadyWait {
 public:
  explicit ReadyWait(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~ReadyWait() { cancel(); }
  ReadyWait(const ReadyWait&) = delete;
  ReadyWait& operator=(const ReadyWait&) = delete;

  // `start(handler)` starts the channel's wait with the handler; nothing happens while one is outstanding.
  template <class Start>
  void arm(const LoopWakeup& wakeup, Start&& start) {
    if (pending_ && pending_->outstanding) return;
    // The state outlives this object until the wait has completed: the wait clears its cancellation slot then.
    pending_ = std::make_shared<Pending>();
    pending_->outstanding = true;
    start(asio::bind_cancellation_slot(
        pending_->signal.slot(),
        asio::bind_executor(executor_, [state = pending_, notifier = wakeup.notifier()](std::error_code error) {
          state->outstanding = false;
          // A wait cancelled because the loop moved on has nothing to report.
          if (!error) LoopWakeup::notify(notifier);
        })));
  }

  void cancel() {
    if (pending_ && pending_->outstanding) pending_->signal.emit(asio::cancellation_type::terminal);
  }

 private:
  struct Pending {
    asio::cancellation_signal signal;
    bool outstanding = false;
  };
  asio::any_io_executor executor_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace nimbor::iface
