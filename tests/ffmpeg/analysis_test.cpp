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

// One envelope child's output: `count` values of `power` that hold audio,
// and the log line of its astats saying how many it wrote.
struct Output {
  std::vector<float> floats;  // power and presence, value after value
  std::size_t counted = 0;
};

Output held(std::size_t count, float power) {
  Output out;
  for (std::size_t k = 0; k < count; ++k)
    out.floats.insert(out.floats.end(), {power, 1.0F});
  out.counted = count;
  return out;
}

std::string astats_count(std::size_t count) {
  return "[Parsed_astats_8 @ 0x5581] Overall\n[Parsed_astats_8 @ 0x5581] "
         "Number of samples: " +
         std::to_string(count) + "\n";
}

// A pass whose children ended with status 0, each with the WAV's dump and
// its count in its log and its values on its standard output.
PassOutcome wrote(const std::vector<Output>& outputs) {
  PassOutcome pass;
  for (const Output& out : outputs)
    pass.runs.push_back(
        {0, kWav + astats_count(out.counted), f32le(out.floats)});
  return pass;
}

TEST(ReadEnvelope, SinglePassGivesItsValuesWhereTheyLie) {
  const std::vector<TimeWindow> one = single_pass_plan();
  EXPECT_EQ(read_envelope(one, failed(1, kVideoOnly)).status,
            Detection::Status::kNoAudio);
  const LevelEnvelope failure = read_envelope(one, failed(234, kWav));
  EXPECT_EQ(failure.status, Detection::Status::kFailed);
  EXPECT_EQ(failure.exit_status, 234);

  // Two values, a gap FFmpeg filled (the second float 0, or below a half),
  // then three more; 0 and 2.0 are powers FFmpeg can write.
  const Output out{{0.5F, 1.0F, 0.0F, 0.9F, 1e-3F, 0.0F, 0.2F, 0.4F, 2.0F, 0.5F,
                    0.25F, 1.0F, 1e-7F, 1.0F},
                   7};
  const LevelEnvelope done = read_envelope(one, wrote({out}));
  EXPECT_EQ(done.status, Detection::Status::kDone);
  EXPECT_EQ(done.duration_sec, 300.0);
  EXPECT_EQ(done.power, (std::vector<float>{0.5F, 0.0F, 2.0F, 0.25F, 1e-7F}));
  EXPECT_EQ(done.runs, (std::vector<EnvelopeRun>{{.first = 0, .point = 0},
                                                 {.first = 2, .point = 4}}));
}

// Bytes on the standard output that FFmpeg did not write there, or values
// that no audio gives: the envelope is not used.
TEST(ReadEnvelope, OutputThatCannotBeFfmpegsIsNotUsed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::string output;
    std::string log;
  };
  const Output ten = held(10, 0.01F);
  const std::string values = f32le(ten.floats);
  const std::string log = kWav + astats_count(10);
  std::string random(4000, '\0');
  std::uint32_t state = 12345;
  for (char& c : random) {
    state = (state * 1103515245U) + 12345U;
    c = static_cast<char>(state >> 24);
  }
  const Case cases[] = {
      {"a line of 38 bytes first", std::string(37, 'x') + "\n" + values, log},
      {"a banner of 40 bytes first", std::string(39, 'x') + "\n" + values, log},
      {"a banner of 8 blanks first", std::string(8, ' ') + values, log},
      {"random bytes", random, log},
      {"a value more than counted", values + f32le({0.1F, 1.0F}), log},
      {"a value fewer", values.substr(8), log},
      {"no count in the log", values, kWav},
      {"a power that is NaN", values + f32le({nan, 1.0F}), log},
      {"an infinite power", values + f32le({inf, 1.0F}), log},
      {"a power below 0", values + f32le({-1e-6F, 1.0F}), log},
      {"a power above full scale's", values + f32le({3.0F, 1.0F}), log},
      {"a presence above 1", values + f32le({0.1F, 1.5F}), log},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassOutcome pass;
    pass.runs.push_back({0, c.log, c.output});
    const LevelEnvelope envelope = read_envelope(single_pass_plan(), pass);
    EXPECT_EQ(envelope.status, Detection::Status::kWindowUnread);
    EXPECT_TRUE(envelope.power.empty());
  }
  PassOutcome pass;
  pass.runs.push_back({0, log, values});
  EXPECT_EQ(read_envelope(single_pass_plan(), pass).power.size(), 10U)
      << "FFmpeg's own";
}

// Three windows over 300 s: each child's values begin at its reading's grid
// point, and the window's part of them, from its start's grid point to its
// end's, goes to the whole; a window whose values stop before its end (the
// last one's: the duration's) leaves the plan untrusted.
TEST(ReadEnvelope, WindowsGoToTheirPlacesOnTheOneGrid) {
  const std::vector<TimeWindow> plan = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(plan.size(), 3U);
  std::vector<std::int64_t> from;  // each child's first grid point
  std::vector<std::int64_t> to;    // the point after its last value
  for (const TimeWindow& window : plan) {
    const InputReading reading = envelope_reading(window);
    from.push_back(envelope_point(reading.seek_sec.value_or(0.0)));
    to.push_back(reading.length_sec
                     ? from.back() + envelope_point(*reading.length_sec)
                     : envelope_point(300.0));
  }
  ASSERT_GT(to[0], envelope_point(plan[1].start)) << "the readings overlap";
  std::vector<Output> outputs;
  for (std::size_t k = 0; k < 3; ++k) {
    outputs.push_back(held(static_cast<std::size_t>(to[k] - from[k]),
                           static_cast<float>(k + 1) / 10.0F));
  }
  const LevelEnvelope done = read_envelope(plan, wrote(outputs));
  ASSERT_EQ(done.status, Detection::Status::kDone);
  ASSERT_EQ(done.power.size(), 30000U);
  EXPECT_EQ(done.runs, (std::vector<EnvelopeRun>{{.first = 0, .point = 0}}));
  for (std::size_t k = 1; k < 3; ++k) {
    const auto edge = static_cast<std::size_t>(envelope_point(plan[k].start));
    EXPECT_EQ(done.power[edge - 1], static_cast<float>(k) / 10.0F);
    EXPECT_EQ(done.power[edge], static_cast<float>(k + 1) / 10.0F);
  }

  const struct {
    const char* name;
    std::size_t window;
    std::int64_t short_by;
    bool read;
  } cases[] = {
      {"a middle window one value short of its end", 1,
       to[1] - envelope_point(plan[1].end) + 1, true},
      {"a middle window two values short", 1,
       to[1] - envelope_point(plan[1].end) + 2, false},
      {"the last window one value short of the duration", 2, 1, true},
      {"the last window two values short", 2, 2, false},
      {"a first window with no values", 0, to[0] - from[0], false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Output> some = outputs;
    some[c.window] = held(
        static_cast<std::size_t>(to[c.window] - from[c.window] - c.short_by),
        0.1F);
    EXPECT_EQ(
        read_envelope(plan, wrote(some)).status,
        c.read ? Detection::Status::kDone : Detection::Status::kWindowUnread);
  }
}

TEST(TimelineSeconds, TimesAlongTheValuesLandWhereTheirRunLies) {
  // 3 s of values from 0, then, after a gap of 2 s, the rest.
  const std::vector<EnvelopeRun> runs = {{.first = 0, .point = 0},
                                         {.first = 300, .point = 500}};
  EXPECT_DOUBLE_EQ(timeline_seconds(runs, 2.0), 2.0);
  EXPECT_DOUBLE_EQ(timeline_seconds(runs, 2.995), 2.995);
  EXPECT_DOUBLE_EQ(timeline_seconds(runs, 3.0), 5.0) << "the later run's";
  EXPECT_DOUBLE_EQ(timeline_seconds(runs, 4.25), 6.25);
  // A start after 0 moves every time.
  const std::vector<EnvelopeRun> late = {{.first = 0, .point = 250}};
  EXPECT_DOUBLE_EQ(timeline_seconds(late, 0.0), 2.5);
  EXPECT_DOUBLE_EQ(timeline_seconds({}, 1.5), 1.5) << "no runs: from 0";
}

}  // namespace
}  // namespace qs
