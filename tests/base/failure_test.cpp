#include "base/failure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qs {
namespace {

// A host maps each text to a code of its own, so no two may be the same,
// and none may be missing from the table.
TEST(FailureText, EveryFailureHasItsOwnText) {
  std::set<std::string> seen;
  for (std::size_t k = 0; k < kFailureCount; ++k) {
    const char* text = failure_text(static_cast<Failure>(k));
    ASSERT_NE(text, nullptr) << k;
    EXPECT_NE(std::string(text), "") << k;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

TEST(FailureText, NumbersCompleteTheirTexts) {
  const struct {
    Failure failure;
    std::int64_t number;
    const char* want;
  } cases[] = {
      {Failure::kFfmpegExit, 1, "FFmpeg error: exit code 1"},
      {Failure::kFfmpegExit, -9, "FFmpeg error: exit code -9"},
      {Failure::kFfmpegExit, 4294967295, "FFmpeg error: exit code 4294967295"},
      {Failure::kVolumedetectExit, 3, "FFmpeg volumedetect failed with code 3"},
      {Failure::kAstatsExit, 234, "FFmpeg astats failed with code 234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(failure_text(c.failure, c.number), c.want);
  }
}

}  // namespace
}  // namespace qs
