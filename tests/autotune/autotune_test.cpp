#include "autotune/autotune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/real.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qs {
namespace {

// One line of FFmpeg's volumedetect report, with its usual prefix.
std::string vd(std::string_view text) {
  // The closing newline matters: statistics are searched line by line, so joined calls have to
  // give separate lines.
  return "[Parsed_volumedetect_0 @ 0x55d0c8a2f340] " + std::string(text) + "\n";
}

// A report that matches only in its mean line, for rows about max forms.
std::string max_form(std::string_view max_line) {
  // With the max line unread, the threshold is the mean itself, so rows built on this expect -20.0
  // and Low. A max form that did match would change both the parsed value and, in most ranges, the
  // threshold.
  return vd("n_samples: 4410000") + vd("mean_volume: -20.0 dB") + vd(max_line) +
         vd("histogram_0db: 12");
}

// The text follows from max minus mean: below 6 dB, negative values included, is Low, from 6 up to
// but not including 12 is Moderate, and 12 or more is High. The tests compare these strings word
// for word, so a change of wording has to be made in both places.
constexpr const char* kLow = "Low dynamic range detected.";
constexpr const char* kModerate = "Moderate dynamic range detected.";
constexpr const char* kHigh = "High dynamic range detected.";
constexpr const char* kFallback =
    "Auto-tune fallback: volumedetect failed; using conservative defaults.";

// The expected threshold is the mean minus half the range, held between -55 and -15. For the
// typical report the range is -40.0 - -44.9 = 4.9, so -44.9 - 2.45 gives about -47.35. With mean
// -10 and max -1 the result would be -14.5, which is clamped to -15.
TEST(AutoTune, LogStatisticsGiveThresholdAndLogic) {
  struct Case {
    const char* name;
    std::string log;
    // An empty optional means that no line held a readable value, which is different from silence:
    // "-inf" is read as -91.0.
    std::optional<double> max;
    std::optional<double> mean;
    // Compared exactly, so -47.349999999999994 is the double that the arithmetic yields, not a
    // typing slip. Reordering the calculation could change its last digit and fail the row.
    double threshold;
    const char* logic;
  };
  const Case cases[] = {
      {"typical report",
       vd("n_samples: 4410000") + vd("mean_volume: -44.9 dB") +
           vd("max_volume: -40.0 dB") + vd("histogram_40db: 3"),
       -40.0, -44.9, -47.349999999999994, kLow},
      {"range exactly 6.0 is Moderate",
       vd("mean_volume: -20.0 dB") + vd("max_volume: -14.0 dB"), -14.0, -20.0,
       -23.0, kModerate},
      {"range exactly 12.0 is High",
       vd("mean_volume: -20.0 dB") + vd("max_volume: -8.0 dB"), -8.0, -20.0,
       -26.0, kHigh},
      {"threshold above -15 is clamped",
       vd("mean_volume: -10.0 dB") + vd("max_volume: -1.0 dB"), -1.0, -10.0,
       -15.0, kModerate},
      {"threshold below -55 is clamped",
       vd("mean_volume: -60.0 dB") + vd("max_volume: -30.0 dB"), -30.0, -60.0,
       -55.0, kHigh},
      {"exactly -15.0 stays; negative range is Low",
       vd("mean_volume: -20.0 dB") + vd("max_volume: -30.0 dB"), -30.0, -20.0,
       -15.0, kLow},
      {"silent file", vd("mean_volume: -inf dB") + vd("max_volume: -inf dB"),
       -91.0, -91.0, -55.0, kLow},
      {"-Inf reads like -inf",
       vd("mean_volume: -Inf dB") + vd("max_volume: -Inf dB"), -91.0, -91.0,
       -55.0, kLow},
      {"integers, zero and leading zeros",
       vd("mean_volume: -007.250 dB") + vd("max_volume: 0 dB"), 0.0, -7.25,
       -15.0, kModerate},

      // Where the labels may stand.
      {"label behind other text in the line",
       "some words max_volume: -3.5 dB and more\nxx mean_volume: -9.5 dB\n",
       -3.5, -9.5, -15.0, kModerate},
      {"first line with a statistic wins",
       vd("max_volume: -5.0 dB") + vd("mean_volume: -20.0 dB") +
           vd("max_volume: -1.0 dB") + vd("mean_volume: -40.0 dB"),
       -5.0, -20.0, -27.5, kHigh},
      {"a second max line before the mean changes nothing",
       vd("max_volume: -5.0 dB") + vd("max_volume: -1.0 dB") +
           vd("mean_volume: -20.0 dB"),
       -5.0, -20.0, -27.5, kHigh},
      {"both in one line", "mean_volume: -20.0 dB max_volume: -14.0 dB\n",
       -14.0, -20.0, -23.0, kModerate},
      {"both in one line, max first",
       "max_volume: -14.0 dB, mean_volume: -20.0 dB", -14.0, -20.0, -23.0,
       kModerate},
      {"a later label in the same line matches when the first does not",
       vd("max_volume: n/a max_volume: -7.5 dB") + vd("mean_volume: -20.0 dB"),
       -7.5, -20.0, -26.25, kHigh},
      {"no white space at all", "max_volume:-7dB\nmean_volume:-20dB\n", -7.0,
       -20.0, -26.5, kHigh},
      {"unicode white space around the value",
       "max_volume:\t\u3000-14.0\u00a0\u2009dB\n"
       "mean_volume:\x1f-20.0\u202f dB\n",
       -14.0, -20.0, -23.0, kModerate},
      {"unit text that only begins with dB",
       vd("mean_volume: -20.0 dBFS") + vd("max_volume: -14.0 dBx"), -14.0,
       -20.0, -23.0, kModerate},
      {"a form that does not match is taken from a later line",
       max_form("max_volume: +5 dB") + vd("max_volume: -14.0 dB"), -14.0, -20.0,
       -23.0, kModerate},

      // Forms that do not match: only the mean is read.
      {"INF in capitals", max_form("max_volume: -INF dB"), std::nullopt, -20.0,
       -20.0, kLow},
      {"inf without minus", max_form("max_volume: inf dB"), std::nullopt, -20.0,
       -20.0, kLow},
      {"plus sign", max_form("max_volume: +5 dB"), std::nullopt, -20.0, -20.0,
       kLow},
      {"exponent", max_form("max_volume: 1e3 dB"), std::nullopt, -20.0, -20.0,
       kLow},
      {"unit in lower case", max_form("max_volume: -5 db"), std::nullopt, -20.0,
       -20.0, kLow},
      {"space after the minus", max_form("max_volume: - 5 dB"), std::nullopt,
       -20.0, -20.0, kLow},
      {"point without digits after", max_form("max_volume: 5. dB"),
       std::nullopt, -20.0, -20.0, kLow},
      {"point without digits before", max_form("max_volume: .5 dB"),
       std::nullopt, -20.0, -20.0, kLow},
      {"digits of another script", max_form("max_volume: -\u0663 dB"),
       std::nullopt, -20.0, -20.0, kLow},
      {"label in other letter case", max_form("Max_volume: -5 dB"),
       std::nullopt, -20.0, -20.0, kLow},
      {"space before the colon", max_form("max_volume : -5 dB"), std::nullopt,
       -20.0, -20.0, kLow},
      {"a line break between label and value",
       max_form("max_volume:\u0085-5 dB"), std::nullopt, -20.0, -20.0, kLow},

      // Missing statistics.
      {"empty log", "", std::nullopt, std::nullopt, -30.0, kLow},
      {"mean only", vd("mean_volume: -20.0 dB"), std::nullopt, -20.0, -20.0,
       kLow},
      {"max only", vd("max_volume: -10.0 dB"), -10.0, std::nullopt, -40.0,
       kHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessStats stats = parse_loudness_log(c.log);
    // Parsing is checked apart from tuning, so a failing row shows whether the reading or the
    // arithmetic went wrong.
    EXPECT_EQ(stats.max, c.max);
    EXPECT_EQ(stats.mean, c.mean);
    const Tuning tuning = tune_by_volume(stats);
    EXPECT_EQ(tuning.threshold_db, c.threshold);
    EXPECT_EQ(tuning.record.logic, c.logic);
    // The timing settings are the same in each row: the volume method derives only the threshold
    // and the logic text from the log.
    EXPECT_EQ(tuning.min_silence_ms, 350.0);
    EXPECT_EQ(tuning.in_padding_ms, 120.0);
    EXPECT_EQ(tuning.out_padding_ms, 220.0);
    EXPECT_FALSE(tuning.speech_band);
  }
}

// The stage keeps two versions of the threshold: the one in force stays unrounded, and the record
// holds it rounded to two places. A thrown standard exception becomes the fallback with no
// measured mean.
TEST(AutoTune, StageChoosesFourSettingsOrFallsBack) {
  struct Case {
    const char* name;
    // Called by the stage itself, so that an exception from the measurement arises where the stage
    // can catch it.
    std::function<LoudnessStats()> measure;
    double threshold;  // in force afterwards, unrounded
    std::optional<double> measured_mean_db;
    double applied_threshold_db;
    const char* logic;
  };
  const Case cases[] = {
      {"measured",
       [] {
         // The order in the braces is max, then mean.
         return LoudnessStats{-40.0, -44.9};
       },
       -47.349999999999994, -44.9, -47.35, kLow},
      {"silent file",
       [] {
         return LoudnessStats{-91.0, -91.0};
       },
       -55.0, -91.0, -55.0, kLow},
      {"both rounded to 2 places, ties to even",
       [] {
         // -23.125 is exact in binary, so this is a true tie: ties to even give -23.12, where
         // rounding half away from zero would give -23.13. Equal values make the range 0, so the
         // threshold equals the mean.
         return LoudnessStats{-23.125, -23.125};
       },
       -23.125, -23.12, -23.12, kLow},
      {"record without a mean reports none",
       [] {
         // A missing mean is no failure. The threshold comes from the assumed -30 (-30 - 20 / 2 =
         // -40), but the record must not present that assumption as a measurement.
         return LoudnessStats{-10.0, std::nullopt};
       },
       -40.0, std::nullopt, -40.0, kHigh},
      {"measurement error",
       []() -> LoudnessStats {
         throw Error("FFmpeg volumedetect did not return loudness stats");
       },
       -30.0, std::nullopt, -30.0, kFallback},
      {"other standard exception",
       []() -> LoudnessStats { throw std::bad_alloc(); }, -30.0, std::nullopt,
       -30.0, kFallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tuning tuning = run_volume_auto_tune(c.measure);
    const AutoTuneResult& result = tuning.record;
    EXPECT_EQ(tuning.threshold_db, c.threshold);
    EXPECT_EQ(tuning.min_silence_ms, 350.0);
    EXPECT_EQ(tuning.in_padding_ms, 120.0);
    EXPECT_EQ(tuning.out_padding_ms, 220.0);
    EXPECT_FALSE(tuning.speech_band);
    EXPECT_EQ(result.measured_mean_db, c.measured_mean_db);
    EXPECT_EQ(result.applied_threshold_db, c.applied_threshold_db);
    EXPECT_EQ(result.logic, c.logic);
  }
}

// A user's stop must end the run. If the stages swallowed it like other failures, work would go on
// with default settings.
TEST(AutoTune, InterruptionPassesThroughTheStage) {
  EXPECT_THROW((void)run_volume_auto_tune(
                   []() -> LoudnessStats { throw Interrupted{}; }),
               Interrupted);
  EXPECT_THROW((void)run_noise_auto_tune(
                   []() -> std::vector<double> { throw Interrupted{}; }),
               Interrupted);
}

// Frame levels: `count` frames at each level, the groups interleaved as a
// recording interleaves pauses and speech.
std::vector<double> frames(
    std::initializer_list<std::pair<double, int>> groups) {
  // A copy, because the counts are used up below and the elements of an initializer_list are
  // const.
  std::vector<std::pair<double, int>> left(groups);
  std::vector<double> levels;
  // Each pass takes one frame from each group that has some left, and the loop ends after a pass
  // that adds nothing. Groups {-40, 2} and {-20, 1} give -40, -20, -40. A count of zero or less
  // adds nothing.
  for (bool more = true; more;) {
    more = false;
    for (auto& [level, count] : left) {
      if (count > 0) {
        levels.push_back(level);
        --count;
        more = true;
      }
    }
  }
  return levels;
}

// Its negative is the level of digital silence, since the logarithm of zero power has no finite
// value.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The threshold is the floor plus 4 dB but not below -80: a floor of -60 gives -56, while -91
// would give -87 and is raised to -80. Floor and speech separate from a distance of 12 dB on, that
// value included. Neither is simply an extreme: in the hump row 5 of 100 frames lie at -36, yet
// the floor is -34.
TEST(NoiseThreshold, FloorAndSpeechFromTheLevelDistribution) {
  struct Case {
    const char* name;
    std::vector<double> levels;
    double floor;
    double speech;
    // Also given when the levels do not separate, because the stage may still use it. With no
    // levels at all it is 0.0, so callers have to look at separated before they rely on it.
    double threshold;
    bool separated;
  };
  // Most rows hold 100 frames, so a count can be read as a percentage. In the nan row the 50 nan
  // frames drop out first, which leaves 20 and 80 of 100; counted in, they would shift the floor.
  const Case cases[] = {
      {"bimodal: steady noise in the pauses, speech spread above it",
       frames({{-60.0, 30},
               {-30.0, 14},
               {-25.0, 14},
               {-20.0, 14},
               {-15.0, 14},
               {-10.0, 14}}),
       -60.0, -10.0, -56.0, true},
      {"bimodal with pauses in only an eighth of the frames",
       frames({{-45.0, 13}, {-22.0, 43}, {-12.0, 44}}), -45.0, -12.0, -41.0,
       true},
      {"clean speech: digital silence between the words",
       frames({{-kInf, 20}, {-35.0, 10}, {-20.0, 70}}), -91.0, -20.0, -80.0,
       true},
      {"levels exactly 12 dB apart still separate",
       frames({{-40.0, 50}, {-28.0, 50}}), -40.0, -28.0, -36.0, true},
      {"unimodal: one hump of levels 10 dB wide",
       frames({{-36.0, 5},
               {-34.0, 15},
               {-32.0, 25},
               {-30.0, 25},
               {-28.0, 15},
               {-26.0, 15}}),
       -34.0, -26.0, -30.0, false},
      {"unimodal: 11.9 dB apart", frames({{-40.0, 50}, {-28.1, 50}}), -40.0,
       -28.1, -36.0, false},
      {"all silent", frames({{-kInf, 100}}), -91.0, -91.0, -80.0, false},
      {"all loud: a steady tone or continuous speech",
       frames({{-9.0, 40}, {-8.0, 30}, {-6.5, 30}}), -9.0, -6.5, -5.0, false},
      {"levels below -91 dB count as -91 dB",
       frames({{-120.0, 20}, {-20.0, 80}}), -91.0, -20.0, -80.0, true},
      {"nan levels are left out",
       frames({{std::nan(""), 50}, {-50.0, 20}, {-15.0, 80}}), -50.0, -15.0,
       -46.0, true},
      {"no levels at all", {}, -91.0, -91.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NoiseChoice choice = choose_noise_threshold(c.levels);
    EXPECT_EQ(choice.floor_db, c.floor);
    EXPECT_EQ(choice.speech_db, c.speech);
    // A small tolerance here because the threshold is a sum, whereas floor and speech are levels
    // taken from the input or the -91 limit.
    EXPECT_NEAR(choice.threshold_db, c.threshold, 1e-12);
    EXPECT_EQ(choice.separated, c.separated);
  }
}

TEST(NoiseThreshold, StageUsesTheThresholdOrFallsBack) {
  struct Case {
    const char* name;
    std::function<std::vector<double>()> measure;
    double threshold;
    bool speech_band;
    std::optional<double> measured_db;
    const char* logic;
    bool not_told_apart;
  };
  const Case cases[] = {
      {"separated",
       [] {
         return frames({{-48.236, 40}, {-18.0, 60}});
       },
       -44.236, true, -48.24,
       "Noise floor -48.2 dB, speech -18.0 dB: threshold -44.2 dB in the "
       "100-4000 Hz band",
       false},
      {"steady: the levels spread less than 5 dB",
       [] {
         return frames({{-40.0, 50}, {-35.04, 50}});
       },
       -30.0, false, -40.0,
       "Noise floor -40.0 dB, speech -35.0 dB do not separate: auto-tune "
       "fallback, using conservative defaults.",
       true},
      // Speech under noise as loud as itself: the threshold stays close
      // above the floor, so that only the noise's own dips are pauses.
      {"spread 8 dB, the floor above the fixed threshold",
       [] {
         return frames({{-30.0, 50}, {-22.0, 50}});
       },
       -29.0, true, -30.0,
       "Noise floor -30.0 dB, speech -22.0 dB do not separate: threshold "
       "-29.0 dB in the 100-4000 Hz band, just above the noise floor",
       true},
      // The fixed threshold would lie above the floor here and cut the
      // quiet speech wholesale.
      {"spread 8 dB, the floor below the fixed threshold",
       [] {
         return frames({{-50.0, 50}, {-42.0, 50}});
       },
       -49.0, true, -50.0,
       "Noise floor -50.0 dB, speech -42.0 dB do not separate: threshold "
       "-49.0 dB in the 100-4000 Hz band, just above the noise floor",
       true},
      {"spread exactly 5 dB",
       [] {
         return frames({{-20.0, 50}, {-15.0, 50}});
       },
       -19.0, true, -20.0,
       "Noise floor -20.0 dB, speech -15.0 dB do not separate: threshold "
       "-19.0 dB in the 100-4000 Hz band, just above the noise floor",
       true},
      {"spread 11.9 dB",
       [] {
         return frames({{-36.0, 50}, {-24.1, 50}});
       },
       -35.0, true, -36.0,
       "Noise floor -36.0 dB, speech -24.1 dB do not separate: threshold "
       "-35.0 dB in the 100-4000 Hz band, just above the noise floor",
       true},
      {"spread, the floor at the lowest threshold",
       [] {
         return frames({{-kInf, 50}, {-84.0, 50}});
       },
       -80.0, true, -91.0,
       "Noise floor -91.0 dB, speech -84.0 dB do not separate: threshold "
       "-80.0 dB in the 100-4000 Hz band, just above the noise floor",
       true},
      {"all silent",
       [] {
         return frames({{-kInf, 10}});
       },
       -30.0, false, -91.0,
       "Noise floor -91.0 dB, speech -91.0 dB do not separate: auto-tune "
       "fallback, using conservative defaults.",
       true},
      {"measurement error",
       []() -> std::vector<double> {
         throw Error("FFmpeg astats did not return frame levels");
       },
       -30.0, false, std::nullopt,
       "Auto-tune fallback: the frame level measurement failed; using "
       "conservative defaults.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tuning tuning = run_noise_auto_tune(c.measure);
    const AutoTuneResult& result = tuning.record;
    EXPECT_EQ(tuning.threshold_db, c.threshold);
    EXPECT_EQ(tuning.min_silence_ms, 350.0);
    EXPECT_EQ(tuning.in_padding_ms, 120.0);
    EXPECT_EQ(tuning.out_padding_ms, 220.0);
    EXPECT_EQ(tuning.speech_band, c.speech_band);
    EXPECT_EQ(result.measured_mean_db, c.measured_db);
    EXPECT_EQ(result.applied_threshold_db, decimal_round(c.threshold, 2));
    EXPECT_EQ(result.logic, c.logic);
    EXPECT_EQ(result.not_told_apart, c.not_told_apart);
  }
}

// An envelope read whole: 100 values a second of these levels.
LevelEnvelope envelope_of(const std::vector<std::pair<double, double>>& parts) {
  LevelEnvelope envelope;
  envelope.duration_sec = 0.0;
  for (const auto& [seconds, db] : parts) {
    envelope.power.insert(envelope.power.end(),
                          static_cast<std::size_t>(std::lround(seconds * 100)),
                          static_cast<float>(std::pow(10.0, db / 10.0)));
    *envelope.duration_sec += seconds;
  }
  return envelope;
}

TEST(SpeechStage, GivesThePausesOrFallsBack) {
  // Speech in syllables of 150 ms at -20 dB with gaps at -45 dB, a pause of
  // a second at -50 dB between.
  std::vector<std::pair<double, double>> talk;
  for (int k = 0; k < 10; ++k)
    talk.insert(talk.end(), {{0.15, -20.0}, {0.10, -45.0}});
  talk.pop_back();
  std::vector<std::pair<double, double>> parts = talk;
  parts.emplace_back(1.0, -50.0);
  parts.insert(parts.end(), talk.begin(), talk.end());
  const AutoTuneOutcome outcome =
      run_speech_auto_tune([&] { return envelope_of(parts); });
  ASSERT_TRUE(outcome.detection.has_value());
  const Detection& detection = *outcome.detection;
  EXPECT_EQ(detection.status, Detection::Status::kDone);
  ASSERT_EQ(detection.silences.size(), 1u);
  EXPECT_NEAR(detection.silences[0].start, 2.40, 0.021);
  EXPECT_NEAR(detection.silences[0].end, 3.40, 0.021);
  EXPECT_NEAR(detection.duration_sec.value_or(0.0), 5.8, 1e-9);
  const Tuning& found = outcome.tuning;
  EXPECT_EQ(found.min_silence_ms, 350.0);
  EXPECT_EQ(found.in_padding_ms, 120.0);
  EXPECT_EQ(found.out_padding_ms, 220.0);
  EXPECT_FALSE(found.speech_band);
  // The threshold in force is the one the record shows.
  EXPECT_EQ(found.threshold_db, found.record.applied_threshold_db);
  EXPECT_EQ(
      found.record.logic.rfind("Speech decision every 10 ms: noise floor -", 0),
      0u)
      << found.record.logic;
  EXPECT_NE(found.record.logic.find(" (median)"), std::string::npos);
  EXPECT_FALSE(found.record.not_told_apart);

  const struct {
    const char* name;
    std::function<LevelEnvelope()> measure;
    std::optional<double> measured_db;
    const char* logic;
    bool not_told_apart;
  } fallbacks[] = {
      {"FFmpeg could not start",
       []() -> LevelEnvelope { throw Error("FFmpeg could not start"); },
       std::nullopt,
       "Auto-tune fallback: the level envelope measurement failed; using "
       "conservative defaults.",
       false},
      {"a window unread",
       [] {
         LevelEnvelope unread = envelope_of({{5.0, -40.0}});
         unread.status = PassStatus::Status::kWindowUnread;
         return unread;
       },
       std::nullopt,
       "Auto-tune fallback: the level envelope measurement failed; using "
       "conservative defaults.",
       false},
      {"steady noise",
       [] {
         return envelope_of({{5.0, -40.0}});
       },
       -40.0,
       "Speech decision every 10 ms: noise floor -40.0 dB, speech -40.0 dB "
       "do not separate: auto-tune fallback, using conservative defaults.",
       true},
  };
  for (const auto& c : fallbacks) {
    SCOPED_TRACE(c.name);
    const AutoTuneOutcome fallen = run_speech_auto_tune(c.measure);
    EXPECT_FALSE(fallen.detection.has_value());
    EXPECT_EQ(fallen.tuning.threshold_db, -30.0);
    EXPECT_EQ(fallen.tuning.record.measured_mean_db, c.measured_db);
    EXPECT_EQ(fallen.tuning.record.logic, c.logic);
    EXPECT_EQ(fallen.tuning.record.not_told_apart, c.not_told_apart);
  }
}

// What the envelope pass saw of the input is the detection's end: the run
// reports it without a detection pass after it.
TEST(SpeechStage, APassThatSawNoAudioOrAFailureIsTheDetection) {
  const struct {
    const char* name;
    PassStatus::Status status;
    std::int64_t exit_status;
  } cases[] = {
      {"no audio", PassStatus::Status::kNoAudio, 0},
      {"FFmpeg failed", PassStatus::Status::kFailed, 234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelEnvelope envelope;
    envelope.status = c.status;
    envelope.exit_status = c.exit_status;
    const AutoTuneOutcome outcome =
        run_speech_auto_tune([&] { return envelope; });
    ASSERT_TRUE(outcome.detection.has_value());
    EXPECT_EQ(outcome.detection->status, c.status);
    EXPECT_EQ(outcome.detection->exit_status, c.exit_status);
    EXPECT_TRUE(outcome.detection->silences.empty());
  }
}

// The passes of an analysis and the progress meter's count of them: the
// speech method's one pass is the detection, its fallback's detection a
// pass that may follow.
TEST(AnalysisPasses, ByMethod) {
  const struct {
    bool auto_tune;
    AutoTuneMethod method;
    std::optional<AutoTuneMethod> measurement;
    bool detects;
    int counted;
    bool may_follow;
  } cases[] = {
      {false, AutoTuneMethod::kVolume, std::nullopt, false, 1, false},
      {false, AutoTuneMethod::kSpeech, std::nullopt, false, 1, false},
      {true, AutoTuneMethod::kVolume, AutoTuneMethod::kVolume, false, 2, false},
      {true, AutoTuneMethod::kNoise, AutoTuneMethod::kNoise, false, 2, false},
      {true, AutoTuneMethod::kSpeech, AutoTuneMethod::kSpeech, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.auto_tune << " " << static_cast<int>(c.method));
    DetectionSettings settings;
    settings.auto_tune = c.auto_tune;
    settings.auto_tune_method = c.method;
    const AnalysisPasses passes = analysis_passes(settings);
    EXPECT_EQ(passes.measurement, c.measurement);
    EXPECT_EQ(passes.measurement_detects, c.detects);
    EXPECT_EQ(passes.counted, c.counted);
    EXPECT_EQ(passes.may_follow, c.may_follow);
  }
}

#ifndef _WIN32
// A fake FFmpeg in a fresh directory, removed afterwards.
class FakeFfmpegTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qs_autotune_XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    input_ = (dir_ / "in.wav").string();
    std::ofstream(input_) << "RIFF";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  FfmpegInput input_of(const std::string& ffmpeg) const {
    return {.ffmpeg_path = ffmpeg, .input_file = input_};
  }

  std::string write_ffmpeg(const std::string& body) {
    const std::filesystem::path path = dir_ / "ffmpeg";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  std::filesystem::path dir_;
  std::string input_;
};

TEST_F(FakeFfmpegTest, MeasuresWithVolumedetectFromTheErrorStream) {
  // The decoy on standard output would give other values.
  const std::string ffmpeg = write_ffmpeg(
      "[ \"$5 $6 $7\" = '-af volumedetect -f' ] || exit 9\n"
      "echo 'mean_volume: -10.0 dB max_volume: -1.0 dB'\n"
      "echo '[Parsed_volumedetect_0 @ 0x1] mean_volume: -44.9 dB' >&2\n"
      "echo '[Parsed_volumedetect_0 @ 0x1] max_volume: -40.0 dB' >&2\n");
  const LoudnessStats stats =
      measure_loudness(input_of(ffmpeg), single_pass_plan());
  EXPECT_EQ(stats.max, -40.0);
  EXPECT_EQ(stats.mean, -44.9);

  const Tuning tuning = run_auto_tune(input_of(ffmpeg), AutoTuneMethod::kVolume,
                                      single_pass_plan())
                            .tuning;
  EXPECT_EQ(tuning.threshold_db, -47.349999999999994);
  EXPECT_EQ(tuning.record.measured_mean_db, -44.9);
  EXPECT_EQ(tuning.record.logic, kLow);
}

TEST_F(FakeFfmpegTest, FailedOrMissingProgramFallsBack) {
  const std::string failing = write_ffmpeg(
      "echo 'mean_volume: -44.9 dB' >&2\n"
      "echo 'max_volume: -40.0 dB' >&2\n"
      "exit 3\n");
  const std::string missing = (dir_ / "no-such-ffmpeg").string();
  for (const std::string& ffmpeg : {failing, missing}) {
    SCOPED_TRACE(ffmpeg);
    const Tuning tuning =
        run_auto_tune(input_of(ffmpeg), AutoTuneMethod::kVolume,
                      single_pass_plan())
            .tuning;
    const AutoTuneResult& result = tuning.record;
    EXPECT_EQ(tuning.threshold_db, -30.0);
    EXPECT_EQ(tuning.min_silence_ms, 350.0);
    EXPECT_EQ(result.measured_mean_db, std::nullopt);
    EXPECT_EQ(result.applied_threshold_db, -30.0);
    EXPECT_EQ(result.logic, kFallback);
  }
}
TEST_F(FakeFfmpegTest, NoiseMethodMeasuresFrameLevelsFromTheErrorStream) {
  // The decoy on standard output would give a floor of -20 dB.
  std::string body = "case \"$6\" in *astats*ametadata*) ;; *) exit 9;; esac\n";
  for (int i = 0; i < 10; ++i) {
    body += "echo 'lavfi.astats.Overall.Peak_level=-20.0'\n";
    body +=
        "echo '[Parsed_ametadata_5 @ 0x1] "
        "lavfi.astats.Overall.Peak_level=" +
        std::string(i < 3 ? "-inf" : "-30.0") + "' >&2\n";
  }
  const std::string ffmpeg = write_ffmpeg(body);
  EXPECT_EQ(measure_frame_levels(input_of(ffmpeg), single_pass_plan()).size(),
            10U);

  const Tuning tuning = run_auto_tune(input_of(ffmpeg), AutoTuneMethod::kNoise,
                                      single_pass_plan())
                            .tuning;
  EXPECT_EQ(tuning.threshold_db, -80.0);
  EXPECT_TRUE(tuning.speech_band);
  EXPECT_EQ(tuning.record.measured_mean_db, -91.0);
  EXPECT_EQ(tuning.record.logic,
            "Noise floor -91.0 dB, speech -30.0 dB: threshold -80.0 dB in the "
            "100-4000 Hz band");

  const std::string failing = write_ffmpeg(body + "exit 1\n");
  const Tuning failed = run_auto_tune(input_of(failing), AutoTuneMethod::kNoise,
                                      single_pass_plan())
                            .tuning;
  EXPECT_EQ(failed.threshold_db, -30.0);
  EXPECT_FALSE(failed.speech_band);
  EXPECT_EQ(failed.record.measured_mean_db, std::nullopt);
  EXPECT_EQ(failed.record.logic,
            "Auto-tune fallback: the frame level measurement failed; using "
            "conservative defaults.");
}
#endif

}  // namespace
}  // namespace qs
