/*
 * Pins the defaults in four forms: the option table, the lookup of a numeric default by key, a
 * default-built settings object and the default work area. The first three spell out the same
 * numbers, such as -30.0 and 300.0, so a default changed in one form but not in another fails a
 * test. JSON values are compared by their written text, which also fixes quotes, member order and
 * number form.
 */
#include "request/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "json/writer.h"

namespace qs {
namespace {

using Kind = OptionDefault::Kind;

TEST(DefaultOptions, HoldsTheEightDefaultsInOrder) {
  struct Entry {
    std::string_view key;
    Kind kind;
  };
  const Entry want[] = {
      {"thresholdDb", Kind::kReal},  {"minSilenceMs", Kind::kReal},
      {"inPaddingMs", Kind::kReal},  {"outPaddingMs", Kind::kReal},
      {"mergeGapMs", Kind::kReal},   {"minKeepMs", Kind::kReal},
      {"detectorMode", Kind::kText}, {"maxLogging", Kind::kFlag},
  };
  const auto table = default_options();
  // A size mismatch has to stop the test here, since the loop and the fixed indexes below would
  // read past the end of the shorter array.
  ASSERT_EQ(table.size(), std::size(want));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(table[i].key, want[i].key);
    EXPECT_EQ(table[i].kind, want[i].kind);
  }
  EXPECT_EQ(table[0].real, -30.0);
  EXPECT_EQ(table[1].real, 300.0);
  for (std::size_t i = 2; i < 6; ++i) {
    SCOPED_TRACE(table[i].key);
    EXPECT_EQ(table[i].real, 0.0);
    // -0.0 == 0.0 is true, so only the sign bit can tell that a default is not a negative zero.
    EXPECT_FALSE(std::signbit(table[i].real));
  }
  EXPECT_EQ(table[6].text, "silence");
  EXPECT_FALSE(table[7].flag);
}

TEST(DefaultOptions, NumericDefaultsByKey) {
  EXPECT_EQ(default_real("thresholdDb"), -30.0);
  EXPECT_EQ(default_real("minSilenceMs"), 300.0);
  EXPECT_EQ(default_real("minKeepMs"), 0.0);
}

TEST(DetectionSettings, StartsAtTheDefaults) {
  const DetectionSettings settings;
  EXPECT_EQ(settings.threshold_db, -30.0);
  EXPECT_EQ(settings.min_silence_ms, 300.0);
  EXPECT_EQ(settings.in_padding_ms, 0.0);
  EXPECT_EQ(settings.out_padding_ms, 0.0);
  EXPECT_EQ(settings.merge_gap_ms, 0.0);
  EXPECT_EQ(settings.min_keep_ms, 0.0);
  EXPECT_EQ(to_json_text(settings.detector_mode), R"("silence")");
  EXPECT_FALSE(settings.max_logging);
  EXPECT_FALSE(settings.auto_tune);
  EXPECT_FALSE(settings.use_work_area);
}

TEST(DefaultWorkAreaInfo, HasFiveMembersInOrderWithAnIntegerDuration) {
  // The whole text is compared, so a duration written as 0.0 would fail.
  EXPECT_EQ(to_json_text(default_work_area_info()),
            R"({"enabled": false, "hasRange": false, "startSeconds": null, )"
            R"("endSeconds": null, "durationSeconds": 0})");
}

}  // namespace
}  // namespace qs
