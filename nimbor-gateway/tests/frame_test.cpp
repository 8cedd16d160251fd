/*
 * Checks that a Frame's slices share its buffer and that `slice(1, 2)` takes offset and length,
 * giving {2, 3}.
 */
#include "nimbor/gateway/frame.hpp"

#include <gtest/gtest.h>

namespace nimbor {

TEST(Frame, SlicesShareTheBuffer) {
  Frame frame(Bytes{1, 2, 3, 4, 5});
  Frame tail = frame.slice(2);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0], 3);
  EXPECT_TRUE(tail.shares_buffer_with(frame));
  EXPECT_EQ(frame.slice(1, 2), Frame(Bytes{2, 3}));
  EXPECT_TRUE(Frame().empty());
}

}  // namespace nimbor
