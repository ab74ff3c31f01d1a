#include "ffmpeg/analysis.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qs {
namespace {

// One line of FFmpeg's volumedetect report, with its usual prefix.
std::string vd(std::string_view text) {
  return "[Parsed_volumedetect_0 @ 0x55d0c8a2f340] " + std::string(text) + "\n";
}

// A pass whose children all ended with status 0, with these logs.
PassOutcome ran(std::vector<std::string> logs) {
  PassOutcome pass;
  for (std::string& log : logs)
    pass.runs.push_back({0, std::move(log), ""});
  return pass;
}

// A pass that one child ended with `status`.
PassOutcome failed(std::int64_t status, std::string log) {
  PassOutcome pass;
  pass.failure = RunOutcome{status, std::move(log), ""};
  return pass;
}

template <typename Read>
std::string error_of(Read read) {
  try {
    read();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

TEST(ReadLoudness, ExitStatusIsJudgedBeforeTheLog) {
  const std::string both =
      vd("mean_volume: -44.9 dB") + vd("max_volume: -40.0 dB");
  const LoudnessStats stats = read_loudness(ran({both}));
  EXPECT_EQ(stats.max, -40.0);
  EXPECT_EQ(stats.mean, -44.9);
  struct Case {
    const char* name;
    PassOutcome pass;
    const char* error;
  };
  const Case cases[] = {
      {"failed run with statistics", failed(1, both),
       "FFmpeg volumedetect failed with code 1"},
      {"killed by a signal", failed(-9, both),
       "FFmpeg volumedetect failed with code -9"},
      {"windows status", failed(3221225477, both),
       "FFmpeg volumedetect failed with code 3221225477"},
      {"no mean", ran({vd("max_volume: -40.0 dB")}),
       "FFmpeg volumedetect did not return loudness stats"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { (void)read_loudness(c.pass); }), c.error);
  }
  // The statistics only on the output stream are none.
  PassOutcome output_only;
  output_only.runs.push_back({0, "", both});
  EXPECT_EQ(error_of([&] { (void)read_loudness(output_only); }),
            "FFmpeg volumedetect did not return loudness stats");
}

// A single pass's statistics stand as volumedetect printed them, without a
// sample count; over windows every window must give its count, and one
// that read nothing adds nothing.
TEST(ReadLoudness, WindowsNeedTheirSampleCounts) {
  const std::string levels =
      vd("mean_volume: -44.9 dB") + vd("max_volume: -40.0 dB");
  const std::string loud = vd("n_samples: 1000") + vd("mean_volume: -20.0 dB") +
                           vd("max_volume: -3.0 dB");
  EXPECT_EQ(read_loudness(ran({levels})).mean, -44.9);
  const LoudnessStats two =
      read_loudness(ran({vd("n_samples: 1000") + levels, loud}));
  EXPECT_EQ(two.max, -3.0);
  EXPECT_EQ(two.mean, -23.0);
  // Past the real end of the audio: volumedetect prints a count of 0 and
  // no levels.
  const LoudnessStats past_end = read_loudness(ran({loud, vd("n_samples: 0")}));
  EXPECT_EQ(past_end.max, -3.0);
  EXPECT_EQ(past_end.mean, -20.0);
  for (const std::vector<std::string>& logs :
       {std::vector<std::string>{levels, loud},
        std::vector<std::string>{vd("n_samples: x") + levels, loud},
        std::vector<std::string>{vd("n_samples: 9"), loud},
        std::vector<std::string>{vd("n_samples: 0"), vd("n_samples: 0")}}) {
    SCOPED_TRACE(logs[0]);
    EXPECT_EQ(error_of([&] { (void)read_loudness(ran(logs)); }),
              "FFmpeg volumedetect did not return loudness stats");
  }
}

// Powers add by sample count; the result is rounded as volumedetect rounds.
TEST(CombineWindowLoudness, PowersAddAsInOnePass) {
  struct Case {
    const char* name;
    std::vector<WindowLoudness> windows;
    double mean;
    double max;
  };
  const Case cases[] = {
      {"one window", {{1000, -20.0, -3.0}}, -20.0, -3.0},
      {"equal counts", {{1000, -20.0, -3.0}, {1000, -30.0, -0.5}}, -22.6, -0.5},
      // (3 x 0.1 + 1e-4) / 4 = 0.075025: -11.2478 dB.
      {"weighted by count",
       {{3000, -10.0, -1.0}, {1000, -40.0, -9.0}},
       -11.2,
       -1.0},
      {"a silent window",
       {{500, -20.0, -3.0}, {500, -91.0, -91.0}},
       -23.0,
       -3.0},
      {"all silent", {{500, -91.0, -91.0}, {700, -91.0, -91.0}}, -91.0, -91.0},
      {"a window without samples adds nothing",
       {{1000, -20.0, -3.0}, {0, 0.0, 10.0}},
       -20.0,
       -3.0},
      {"all equal",
       {{480000, -18.3, -2.0}, {480000, -18.3, -2.0}, {1, -18.3, -2.0}},
       -18.3,
       -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoudnessStats stats = combine_window_loudness(c.windows);
    EXPECT_EQ(stats.mean, c.mean);
    EXPECT_EQ(stats.max, c.max);
  }
}

TEST(CombineWindowLoudness, NoSamplesGiveNoStatistics) {
  const LoudnessStats stats =
      combine_window_loudness(std::vector<WindowLoudness>{{0, -20.0, -3.0}});
  EXPECT_EQ(stats.mean, std::nullopt);
  EXPECT_EQ(stats.max, std::nullopt);
}

TEST(ReadFrameLevels, EveryWindowsLevelsInOrder) {
  const std::string key =
      "[Parsed_ametadata_5 @ 0x55f1] lavfi.astats.Overall.Peak_level=";
  EXPECT_EQ(read_frame_levels(
                ran({key + "-23.5\n" + key + "-inf\n", "", key + "-30.0\n"})),
            (std::vector<double>{-23.5, -91.0, -30.0}));
  EXPECT_EQ(error_of([&] { (void)read_frame_levels(failed(1, key + "-1\n")); }),
            "FFmpeg astats failed with code 1");
  PassOutcome output_only;
  output_only.runs.push_back({0, "Stream mapping:\n", key + "-20.0\n"});
  EXPECT_EQ(error_of([&] { (void)read_frame_levels(output_only); }),
            "FFmpeg astats did not return frame levels");
}

const std::string kVideoOnly =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'video.mp4':\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 65 kb/s\n"
    "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile), yuv420p\n"
    "Stream mapping:\n";
const std::string kWav =
    "Input #0, wav, from 'take.wav':\n"
    "  Duration: 00:05:00.00, bitrate: 1536 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\n"
    "Stream mapping:\n";

std::string reached(const char* clock) {
  return std::string("size=N/A time=") + clock + " bitrate=N/A speed=300x\n";
}

std::string silence(double start, double end) {
  return "[silencedetect @ 0x1] silence_start: " + std::to_string(start) +
         "\n[silencedetect @ 0x1] silence_end: " + std::to_string(end) +
         " | silence_duration: 1\n";
}

// The no-audio check comes before the exit status; the duration and the
// silences come from the log, an open silence closed at its end.
TEST(ReadDetection, SinglePassReadsItsLog) {
  const std::vector<TimeWindow> one = single_pass_plan();
  EXPECT_EQ(read_detection(one, failed(1, kVideoOnly)).status,
            Detection::Status::kNoAudio);
  EXPECT_EQ(read_detection(one, ran({kVideoOnly})).status,
            Detection::Status::kNoAudio);
  const Detection failure = read_detection(one, failed(234, kWav));
  EXPECT_EQ(failure.status, Detection::Status::kFailed);
  EXPECT_EQ(failure.exit_status, 234);

  const Detection done =
      read_detection(one, ran({kWav + silence(1.5, 2.5) +
                               "[silencedetect @ 0x1] silence_start: 299\n"}));
  EXPECT_EQ(done.status, Detection::Status::kDone);
  EXPECT_EQ(done.duration_sec, 300.0);
  ASSERT_EQ(done.silences.size(), 2u);
  EXPECT_EQ(done.silences[0].start, 1.5);
  EXPECT_EQ(done.silences[1].start, 299.0);
  EXPECT_EQ(done.silences[1].end, 300.0);
}

// Three windows of 100 s: each log counts from its read start, and a
// silence over an edge comes out whole.
TEST(ReadDetection, WindowsJoinAsOnePass) {
  const std::vector<TimeWindow> plan = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(plan.size(), 3u);
  const std::vector<std::string> logs = {
      kWav + silence(10.0, 11.0) +
          "[silencedetect @ 0x1] silence_start: 99.5\n" +
          reached("00:01:40.00"),
      kWav + silence(0.0, 1.4) + reached("00:01:40.90"),
      kWav + silence(50.0, 51.0) + "[silencedetect @ 0x1] silence_start: 90\n" +
          reached("00:01:40.90")};
  const Detection done = read_detection(plan, ran(logs));
  EXPECT_EQ(done.status, Detection::Status::kDone);
  EXPECT_EQ(done.duration_sec, 300.0);
  const std::vector<std::pair<double, double>> want = {
      {10.0, 11.0}, {99.5, 100.5}, {249.1, 250.1}, {289.1, 300.0}};
  ASSERT_EQ(done.silences.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(done.silences[i].start, want[i].first, 1e-9) << i;
    EXPECT_NEAR(done.silences[i].end, want[i].second, 1e-9) << i;
  }
  // A window that did not read its part, or says nothing of it, leaves the
  // plan untrusted rather than giving a list without that part.
  for (const std::string& unread :
       {kWav + reached("00:00:00.00"), kWav + reached("00:01:02.00"), kWav}) {
    SCOPED_TRACE(unread);
    std::vector<std::string> some = logs;
    some[1] = unread;
    EXPECT_EQ(read_detection(plan, ran(some)).status,
              Detection::Status::kWindowUnread);
  }
}

// The f32le bytes of `values`, little-endian.
std::string f32le(const std::vector<float>& values) {
  std::string bytes;
  for (float value : values) {
    const auto word = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b)
      bytes += static_cast<char>((word >> (8 * b)) & 0xFF);
  }
  return bytes;
}

// `count` values of `value`.
std::vector<float> repeated(std::size_t count, float value) {
  return std::vector<float>(count, value);
}

// A pass whose children ended with status 0, each with the WAV's dump in its
// log and these values on its standard output.
PassOutcome wrote(const std::vector<std::vector<float>>& outputs) {
  PassOutcome pass;
  for (const std::vector<float>& values : outputs)
    pass.runs.push_back({0, kWav, f32le(values)});
  return pass;
}

TEST(ReadEnvelope, SinglePassGivesItsValues) {
  const std::vector<TimeWindow> one = single_pass_plan();
  EXPECT_EQ(read_envelope(one, failed(1, kVideoOnly)).status,
            Detection::Status::kNoAudio);
  const LevelEnvelope failure = read_envelope(one, failed(234, kWav));
  EXPECT_EQ(failure.status, Detection::Status::kFailed);
  EXPECT_EQ(failure.exit_status, 234);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  PassOutcome pass = wrote({{0.5F, -1e-9F, nan, inf, 2.0F}});
  // A trailing part of a value is no value.
  pass.runs[0].output_text += "\x01\x02";
  const LevelEnvelope done = read_envelope(one, std::move(pass));
  EXPECT_EQ(done.status, Detection::Status::kDone);
  EXPECT_EQ(done.duration_sec, 300.0);
  EXPECT_EQ(done.power, (std::vector<float>{0.5F, -1e-9F, 0.0F, 0.0F, 2.0F}));
}

// Three windows of 100 s: each window's values go to their place from its
// start, the last one's to the end it reached; a window that fell short of
// its part leaves the plan untrusted.
TEST(ReadEnvelope, WindowsGoToTheirPlaces) {
  const std::vector<TimeWindow> plan = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(plan.size(), 3u);
  const double second = plan[1].start;
  const double third = plan[2].start;
  const auto at = [](double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * kEnvelopeRate));
  };
  // The first window writes one value too many, which the next one's place
  // takes.
  const LevelEnvelope done = read_envelope(
      plan,
      wrote({repeated(at(second) + 1, 1.0F), repeated(at(third - second), 2.0F),
             repeated(at(300.0 - third), 3.0F)}));
  ASSERT_EQ(done.status, Detection::Status::kDone);
  ASSERT_EQ(done.power.size(), at(300.0));
  EXPECT_EQ(done.power[at(second) - 1], 1.0F);
  EXPECT_EQ(done.power[at(second)], 2.0F);
  EXPECT_EQ(done.power[at(third) - 1], 2.0F);
  EXPECT_EQ(done.power[at(third)], 3.0F);
  EXPECT_EQ(done.power.back(), 3.0F);

  const struct {
    const char* name;
    std::size_t window;
    std::size_t values;
  } short_cases[] = {
      {"a middle window 0.6 s short", 1, at(third - second - 0.6)},
      {"the last window 0.6 s short", 2, at(300.0 - third - 0.6)},
      {"a window with no values", 0, 0},
  };
  for (const auto& c : short_cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> outputs = {
        repeated(at(second), 1.0F), repeated(at(third - second), 1.0F),
        repeated(at(300.0 - third), 1.0F)};
    outputs[c.window].resize(c.values);
    EXPECT_EQ(read_envelope(plan, wrote(outputs)).status,
              Detection::Status::kWindowUnread);
  }
  // Within half a second of its part a window counts as read.
  std::vector<std::vector<float>> nearly = {
      repeated(at(second) - 40, 1.0F), repeated(at(third - second), 1.0F),
      repeated(at(300.0 - third) - 40, 1.0F)};
  const LevelEnvelope near = read_envelope(plan, wrote(nearly));
  EXPECT_EQ(near.status, Detection::Status::kDone);
  EXPECT_EQ(near.power[at(second) - 1], 0.0F);
}

}  // namespace
}  // namespace qs
