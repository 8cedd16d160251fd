#include "nimbor/iface/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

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

}  // namespace nimbor::iface
