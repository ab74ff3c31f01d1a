/*
 * Checks that system_error_text gives the error number in a tag, [WinError n] or [Errno n], and
 * then the system's message, whose wording is compared in full only on POSIX because Windows
 * translates it.
 */
#include "os/error_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

#ifdef _WIN32

TEST(SystemErrorText, NumberThenTheSystemsMessage) {
  const std::string text = system_error_text(2);  // ERROR_FILE_NOT_FOUND
  ASSERT_TRUE(text.starts_with("[WinError 2] ")) << text;
  EXPECT_GT(text.size(), std::string("[WinError 2] ").size());
  // The message's closing period and line end are dropped.
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
}

TEST(SystemErrorText, WritesTheCodeUnsigned) {
  // As an unsigned 32-bit number, -1 is 4294967295, which has no system message, so the fixed text
  // stands in.
  EXPECT_EQ(system_error_text(-1), "[WinError 4294967295] Unknown error");
}

#else

TEST(SystemErrorText, NumberThenTheSystemsMessage) {
  struct Case {
    int code;
    std::string want;
  };
  const Case cases[] = {
      {2, "[Errno 2] No such file or directory"},
      {13, "[Errno 13] Permission denied"},
      {32, "[Errno 32] Broken pipe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_error_text(c.code), c.want);
  }
}

#endif

}  // namespace
}  // namespace qs
