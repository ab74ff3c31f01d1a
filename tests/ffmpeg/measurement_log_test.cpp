#include "ffmpeg/measurement_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

// One line of FFmpeg's volumedetect report, with its usual prefix.
std::string vd(std::string_view text) {
  return "[Parsed_volumedetect_0 @ 0x55d0c8a2f340] " + std::string(text) + "\n";
}

// Silence has no finite level, so "-inf" in any case reads as -91.0. The whole trimmed token must
// be a number: "-inf dB" gives nothing.
TEST(MeasurementLog, DbTokenTrimsAndIgnoresCase) {
  struct Case {
    std::optional<std::string_view> token;
    std::optional<double> want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"-inf", -91.0},
      {"-Inf", -91.0},
      {"-INF", -91.0},
      {" \t-inf\u3000", -91.0},
      // All white space is trimmed here, the four separators included.
      {"\x1c-12\x1f", -12.0},
      {"-12", -12.0},
      {"0.0", 0.0},
      {"1E3", 1000.0},
      {"", std::nullopt},
      {"dB", std::nullopt},
      {"-inf dB", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token ? std::string(*c.token) : "absent");
    EXPECT_EQ(parse_db_token(c.token), c.want);
  }
}

// The first n_samples line decides even when its value is unreadable: "x" followed by 99 gives
// nothing, not 99. A count of 0 stays distinct from an absent one.
TEST(MeasurementLog, SampleCountIsTheFirstNSamplesLine) {
  struct Case {
    std::string log;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {vd("n_samples: 345600") + vd("mean_volume: -44.9 dB"), 345600},
      {vd("n_samples: 0"), 0},
      {vd("n_samples: 12") + vd("n_samples: 99"), 12},
      {vd("n_samples: x") + vd("n_samples: 99"), std::nullopt},
      {vd("mean_volume: -44.9 dB"), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(parse_sample_count(c.log), c.want);
  }
}

// ametadata's lines as FFmpeg writes them, with a progress line that the
// decoding has split at its CR.
TEST(MeasurementLog, FrameLevelsAreReadFromEveryLine) {
  const std::string log =
      "Stream mapping:\n"
      "[Parsed_ametadata_5 @ 0x55f1] frame:0    pts:0       pts_time:0\n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=-23.5\n"
      "size=N/A time=00:00:00.05 bitrate=N/A speed=N/A    [Parsed_ametadata_5 "
      "@ 0x55f1] lavfi.astats.Overall.Peak_level=-inf\n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=nan\n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=oops\n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=-130.0\n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=0.5 \n"
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.RMS_level=-40.0\n"
      "size=N/A time=00:00:00.25 bitrate=N/A speed=N/A\n";
  // Six Peak_level lines give four levels in log order, none below -91.0. The RMS_level line adds
  // nothing.
  EXPECT_EQ(parse_frame_levels(log),
            (std::vector<double>{-23.5, -91.0, -91.0, 0.5}));
}

// The bytes as FFmpeg's f32le output gives them, least significant first,
// whatever the machine that reads them.
TEST(MeasurementLog, FloatSamplesAreLittleEndian) {
  const std::string bytes(
      "\x00\x00\x00\x3f"  // 0.5
      "\x00\x00\x80\xbf"  // -1.0
      "\x01\x00\x00\x00"  // the smallest subnormal
      "\x00\x00\xc0\x7f"  // nan: 0
      "\x00\x00\x80\xff"  // -inf: 0
      "\x00\x00\x20\x41"  // 10.0
      "\x00\x00\x80",     // a value's first three bytes: none
      27);
  EXPECT_EQ(parse_float_samples(bytes),
            (std::vector<float>{0.5F, -1.0F, 1.4e-45F, 0.0F, 0.0F, 10.0F}));
  EXPECT_TRUE(parse_float_samples("").empty());
  EXPECT_TRUE(parse_float_samples("\x01\x02\x03").empty());
}

}  // namespace
}  // namespace qs
