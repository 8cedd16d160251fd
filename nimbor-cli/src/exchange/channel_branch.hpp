#pragma once
// A link channel as a select branch: ready when it holds an item or has closed and been drained. The item is
// taken only when this branch is the one chosen, so nothing is lost to a branch not taken.
#include <optional>
#include <utility>

#include "exchange/ready_wait.hpp"
#include "exchange/select.hpp"
#include "nimbor/iface/channel.hpp"

namespace nimbor::cli {

template <class T>
class ChannelBranch final : public SelectBranch {
 public:
  ChannelBranch(iface::Receiver<T>& receiver, const asio::any_io_executor& executor)
      : receiver_(receiver), ready_(executor) {}

  bool try_take(Instant) override {
    auto item = receiver_.try_receive();
    if (item) {
      item_.emplace(std::move(*item));
      return true;
    }
    return item.error() == iface::RecvError::Closed;
  }
  void arm(const LoopWakeup& wakeup) override {
    ready_.arm(wakeup, [this](auto handler) { receiver_.async_wait_ready(std::move(handler)); });
  }

  // After this branch was taken: the item, or nothing when the channel has closed.
  std::optional<T> take() { return std::exchange(item_, std::nullopt); }

 private:
  iface::Receiver<T>& receiver_;
  ReadyWait ready_;
  std::optional<T> item_;
};

}  // namespace nimbor::cli
