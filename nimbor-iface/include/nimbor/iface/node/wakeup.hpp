#pragma once
// Lets a loop that waits on its own executor be woken by a completion on that executor: the readiness wait of a
// link's channel or of an input. A wakeup that comes while the loop is busy is kept for its next wait.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

#include "nimbor/iface/node/clock.hpp"

namespace nimbor::iface {

class LoopWakeup {
 public:
  explicit LoopWakeup(asio::any_io_executor executor);
  ~LoopWakeup();
  LoopWakeup(const LoopWakeup&) = delete;
  LoopWakeup& operator=(const LoopWakeup&) = delete;

  // On the loop's executor only; also after the loop is gone (the call then does nothing). A waiting loop is
  // resumed within the call.
  std::weak_ptr<void> notifier() const;
  static void notify(const std::weak_ptr<void>& notifier);

  // Returns when notified, or when `until` is reached on the clock (the wait is measured in the clock's own
  // time, so a hand-moved test clock is seen at the next wakeup).
  asio::awaitable<void> wait(Instant until, const Clock& clock);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nimbor::iface
