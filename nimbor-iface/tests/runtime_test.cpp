#include "nimbor/iface/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <stdexcept>
#include <thread>

namespace nimbor::iface {

TEST(Runtime, BlockOnReturnsTheBodysValueAndRethrows) {
  Runtime runtime;
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
  EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }()),
               std::runtime_error);
}

TEST(Runtime, WorkerTasksRunOffTheMainThread) {
  Runtime runtime;
  std::promise<std::thread::id> ran_on;
  asio::post(runtime.worker_executor(), [&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

}  // namespace nimbor::iface
