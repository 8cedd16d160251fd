#pragma once
// Starting a link task: detached on the runtime's loop, with the link's cancellation delivered to
// whatever the task is waiting on at that moment. Tasks turn off throw-on-cancel and look at the token
// themselves before each wait, so a cancellation that comes between two waits is seen at the next one.
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <memory>

#include "nimbor/iface/cancel.hpp"

namespace nimbor::iface {

inline void report_task_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "link task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "link task failed\n");
  }
}

template <class Executor>
void spawn_link_task(const Executor& executor, CancelToken& token, asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The callback only posts: the signal belongs to the loop, and the token may be cancelled from anywhere.
  auto subscription = std::make_shared<CancelToken::Subscription>(token.on_cancel(
      [signal, executor] { asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); }); }));
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), [signal, subscription](std::exception_ptr failure) {
                   if (failure) report_task_failure(failure);
                 }));
}

}  // namespace nimbor::iface
