/*
 * Checks how the runtime drives coroutines and posted work. block_on runs the loop on the calling
 * thread until its body ends, passes on the body's value or exception, and leaves unfinished work
 * for a later run. Lookups go to another thread, and a runtime that gets no descriptors throws
 * while it is being built.
 */
#include "nimbor/iface/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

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
    // Never reached, but it makes the lambda a coroutine, so the throw happens while block_on runs
    // the body.
    co_return;
  }()),
               std::runtime_error);
}

// Tasks share the caller's thread; a task still pending when the body ends waits for the next run.
TEST(Runtime, TasksRunOnTheCallingThreadAndWaitBetweenRuns) {
  Runtime runtime;
  std::thread::id ran_on;
  int runs = 0;
  asio::post(runtime.executor(), [&] {
    ran_on = std::this_thread::get_id();
    ++runs;
  });
  runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // Still pending when the second body ends, so its handler adds nothing and runs stays at 1.
  asio::steady_timer never(runtime.context(), std::chrono::hours(1));
  never.async_wait([&](std::error_code) { ++runs; });
  runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(runs, 1);
}

TEST(Runtime, LookupsRunOffTheLoopThread) {
  Runtime runtime;
  auto lookups = runtime.lookup_executor();
  ASSERT_TRUE(lookups);
  std::promise<std::thread::id> ran_on;
  asio::post(*lookups, [&] { ran_on.set_value(std::this_thread::get_id()); });
  // No block_on runs here: a lookup that needed this thread's loop would leave get() waiting
  // forever.
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

// The loop's descriptors are made when the runtime is built, so their lack is known before anything runs.
TEST(Runtime, BuildingFailsAtOnceWithoutDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit drops, so it can be raised back to its old value without privileges.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  std::optional<std::string> failure;
  try {
    Runtime runtime;
  } catch (const std::system_error& e) {
    failure = runtime_build_failure(e);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure,
            R"(Failed building the Runtime: Os { code: 24, kind: Uncategorized, message: "Too many open files" })");
}

}  // namespace nimbor::iface
