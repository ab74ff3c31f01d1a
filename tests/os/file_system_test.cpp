#include "os/file_system.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(NativePathStyle, MatchesTheBuild) {
#ifdef _WIN32
  EXPECT_EQ(native_path_style(), PathStyle::kWindows);
#else
  EXPECT_EQ(native_path_style(), PathStyle::kPosix);
#endif
}

}  // namespace
}  // namespace qs
