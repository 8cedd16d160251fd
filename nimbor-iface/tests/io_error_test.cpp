/*
 * Pins the exact debug and display text of errors built from an errno value and from a kind with a
 * message.
 */
#include "nimbor/iface/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace nimbor::iface {

TEST(IoError, DebugAndDisplayForms) {
  EXPECT_EQ(IoError::from_errno(ENOENT).debug(),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(IoError::from_errno(ECONNREFUSED).debug(),
            R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })");
  EXPECT_EQ(IoError::from_errno(ENOENT).display(), "No such file or directory (os error 2)");
  // No errno is involved here, so the display form is the message alone, without the os error
  // suffix.
  const auto custom = IoError::custom(IoErrorKind::InvalidData, "control frame too large");
  EXPECT_EQ(custom.debug(), R"(Custom { kind: InvalidData, error: "control frame too large" })");
  EXPECT_EQ(custom.display(), "control frame too large");
}

}  // namespace nimbor::iface
