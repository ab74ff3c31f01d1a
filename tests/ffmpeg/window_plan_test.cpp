#include "ffmpeg/window_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

// A first look at each kind of input, as FFmpeg 5.1 prints it.
TEST(SeeksSampleExact, ReadsFormatDurationStartAndAudioCodecs) {
  struct Want {
    std::optional<std::string> format;
    std::vector<std::string_view> audio_codecs;
    std::optional<double> duration_sec;
    // Empty when the Duration line prints no start, as in the WAV case, and distinct from a
    // printed start of 0.000000, which gives 0.0.
    std::optional<double> start_sec;
  };
  struct Case {
    const char* name;
    const char* log;
    Want want;
    // True for the PCM WAV alone, whose dump prints no start at all, so a missing start does not
    // count as a late one. The other cases differ by a lossy codec, a late start, a second audio
    // track or an unreadable input.
    bool exact;
  };
  const Case cases[] = {
      {"WAV",
       "Guessed Channel Layout for Input Stream #0.0 : mono\n"
       "Input #0, wav, from 'a, from b.wav':\n"
       "  Duration: 01:00:00.00, bitrate: 1536 kb/s\n"
       "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, "
       "stereo, s16, 1536 kb/s\n"
       "At least one output file must be specified\n",
       {"wav", {"pcm_s16le"}, 3600.0, std::nullopt},
       true},
      {"H.264 and AAC in MP4",
       "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'v.mp4':\n"
       "  Metadata:\n    major_brand     : isom\n"
       "  Duration: 00:02:30.00, start: 0.000000, bitrate: 7547 kb/s\n"
       "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / "
       "0x31637661), yuv420p(progressive), 1280x720, 30 fps (default)\n"
       "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 "
       "Hz, mono, fltp, 56 kb/s (default)\n",
       {"mov,mp4,m4a,3gp,3g2,mj2", {"aac"}, 150.0, 0.0},
       false},  // AAC's noise substitution decodes apart after a seek
      {"Opus that starts late",
       "Input #0, ogg, from 't.ogg':\n"
       "  Duration: 00:00:05.01, start: 1.500000, bitrate: 81 kb/s\n"
       "  Stream #0:0: Audio: opus, 48000 Hz, mono, fltp\n",
       {"ogg", {"opus"}, 5.01, 1.5},
       false},
      {"two audio tracks",
       "Input #0, matroska,webm, from 't.mkv':\n"
       "  Duration: 00:00:05.00, start: 0.000000, bitrate: 81 kb/s\n"
       "  Stream #0:0: Audio: flac, 48000 Hz, mono, s16\n"
       "  Stream #0:1: Audio: flac, 44100 Hz, mono, s16\n",
       {"matroska,webm", {"flac", "flac"}, 5.0, 0.0},
       false},
      {"MP3",
       "Input #0, mp3, from 'a.mp3':\n  Duration: 00:20:00.05, start: "
       "0.025057, bitrate: 128 kb/s\n  Stream #0:0: Audio: mp3, 48000 "
       "Hz, stereo, fltp, 128 kb/s\n",
       {"mp3", {"mp3"}, 1200.05, 0.025057},
       false},
      {"unreadable",
       "x.wav: Invalid data found when processing input\n",
       {std::nullopt, {}, std::nullopt, std::nullopt},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InputDump dump = read_input_dump(c.log);
    EXPECT_EQ(dump.format, c.want.format);
    // One entry per audio stream in stream order, duplicates kept: two FLAC tracks give two
    // entries, and the video stream of the MP4 gives none.
    EXPECT_EQ(audio_codecs(dump), c.want.audio_codecs);
    // Compared exactly, so the parsed clock must give the same double as the literal: 00:20:00.05
    // must be 1200.05 itself, not a sum that lands beside it.
    EXPECT_EQ(dump.duration_sec, c.want.duration_sec);
    EXPECT_EQ(dump.start_sec, c.want.start_sec);
    EXPECT_EQ(seeks_sample_exact(dump), c.exact);
  }
}

TEST(PlanWindows, CountAndShapeFollowInputAndMinimumSilence) {
  struct Case {
    double duration;
    double min_silence;
    int children;
    std::size_t want;  // 1: the single pass
  };
  // The count can exceed the children to keep each reading below 1000 s: 36000 s in 36 windows
  // would be 1000 s each, so 37 are wanted, of about 973 s. The minimum silence limits it from the
  // other side: 10800 / 2402.4 is 4.49, which gives 4 windows, while 3600 / 2402.4 is 1.49 and
  // leaves the single pass. Durations or minimum silences that are not finite, and negative
  // durations, also give the single pass.
  const Case cases[] = {
      {3600.0, 0.3, 15, 15},
      {3600.0, 0.3, 16, 16},
      // More windows than children where a reading would reach 1000 s.
      {3600.0, 0.3, 1, 4},
      {7200.0, 0.3, 2, 8},
      {36000.0, 0.3, 15, 37},
      {900.0, 0.3, 1, 1},
      {100.0, 0.3, 15, 1},
      {120.0, 0.3, 15, 2},
      {10800.0, 0.35, 16, 16},
      // A minimum silence of ten minutes: windows at least 4 x 600.6 s.
      {3600.0, 600.0, 16, 1},
      {10800.0, 600.0, 16, 4},
      {std::nan(""), 0.3, 16, 1},
      {INFINITY, 0.3, 16, 1},
      {3600.0, INFINITY, 16, 1},
      {-5.0, 0.3, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.duration) + " s, d " +
                 std::to_string(c.min_silence) + ", " +
                 std::to_string(c.children) + " children");
    const std::vector<TimeWindow> windows =
        plan_windows(c.duration, c.min_silence, c.children);
    // Fatal on a mismatch, since the checks below index the windows and call back() on them.
    ASSERT_EQ(windows.size(), c.want);
    if (c.want == 1) {
      // The whole file, read as one pass reads it.
      EXPECT_EQ(windows[0].end, INFINITY);
      EXPECT_TRUE(windows[0].last);
      EXPECT_EQ(detection_reading(windows[0]).seek_sec, std::nullopt);
      EXPECT_EQ(detection_reading(windows[0]).length_sec, std::nullopt);
      EXPECT_EQ(measurement_reading(windows[0]).seek_sec, std::nullopt);
      EXPECT_EQ(measurement_reading(windows[0]).length_sec, std::nullopt);
      continue;
    }
    for (std::size_t k = 0; k < windows.size(); ++k) {
      const TimeWindow& w = windows[k];
      EXPECT_EQ(w.last, k + 1 == windows.size());
      if (k == 0) {
        EXPECT_EQ(w.start, 0.0);
        EXPECT_EQ(w.read_start, 0.0);
        EXPECT_EQ(w.trusted_from, 0.0);
      } else {
        // Exact equality: neighbours share one double as their edge, so no sample falls between
        // two windows or into both.
        EXPECT_EQ(w.start, windows[k - 1].end);
        // The whole minimum silence and more is read before the start.
        EXPECT_LE(w.trusted_from, w.start - c.min_silence - 0.05);
        // The decoder gets at least 0.2 s to settle before its output counts.
        EXPECT_GE(w.trusted_from, w.read_start + 0.2);
        // The early read reaches back into the preceding window at most, so an overlap involves
        // two neighbours and no third window.
        EXPECT_GE(w.read_start, windows[k - 1].start);
      }
      EXPECT_GE(w.end - w.start, 4 * c.min_silence);
    }
    EXPECT_EQ(windows.back().end, c.duration);
    // A minimum silence of ten minutes forces windows of 2700 s here, so the 1000 s limit is
    // checked for short minimum silences only.
    if (c.min_silence < 1.0) {
      for (const TimeWindow& w : windows)
        EXPECT_LT(*local_length(w, c.duration), 1000.0) << w.start;
    }
  }
}

TEST(WindowReadings, FirstWithoutSeekLastWithoutLength) {
  // Three windows of 100 s, with edges at 100 s and 200 s.
  const std::vector<TimeWindow> w = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(w.size(), 3u);
  const InputReading first = detection_reading(w[0]);
  EXPECT_EQ(first.seek_sec, std::nullopt);
  EXPECT_EQ(first.length_sec, 100.0);
  const InputReading middle = detection_reading(w[1]);
  EXPECT_EQ(middle.seek_sec, 99.1);  // 100 - 0.3 - 0.1 - 0.5
  // Counted from the seek position, not from the window's start: 200 - 99.1. A length of 100 would
  // stop the reading 0.9 s before the window's end.
  EXPECT_EQ(middle.length_sec, 100.9);
  const InputReading last = detection_reading(w[2]);
  EXPECT_EQ(last.seek_sec, 199.1);
  // Without a length the last child reads to the real end of the audio, even where that differs
  // from the planned duration.
  EXPECT_EQ(last.length_sec, std::nullopt);
  EXPECT_EQ(local_length(w[2], 300.0), 300.0 - 199.1);

  // The measurement's windows meet without overlap.
  EXPECT_EQ(measurement_reading(w[0]).seek_sec, std::nullopt);
  // Seeks to the window's own start with no early read, unlike detection: 100.0 against 99.1 for
  // the middle window. Audio in an overlap would otherwise be measured twice.
  EXPECT_EQ(measurement_reading(w[0]).length_sec, 100.0);
  EXPECT_EQ(measurement_reading(w[1]).seek_sec, 100.0);
  EXPECT_EQ(measurement_reading(w[1]).length_sec, 100.0);
  EXPECT_EQ(measurement_reading(w[2]).seek_sec, 200.0);
  EXPECT_EQ(measurement_reading(w[2]).length_sec, std::nullopt);
}

// The envelope's children read on its 10 ms grid, half a second either side
// of their part, wherever the windows' edges lie.
TEST(WindowReadings, EnvelopeReadsOnTheGridAroundItsPart) {
  const TimeWindow middle{.start = 299.895, .end = 599.794, .last = false};
  const TimeWindow last{.start = 599.794, .end = 900.0, .last = true};
  const TimeWindow first{.start = 0.0, .end = 299.895, .last = false};
  EXPECT_EQ(envelope_point(299.895), 29990);
  EXPECT_EQ(envelope_point(599.794), 59979);
  EXPECT_EQ(envelope_point(-1.0), 0);
  const InputReading a = envelope_reading(first);
  EXPECT_EQ(a.seek_sec, std::nullopt);
  ASSERT_TRUE(a.length_sec);
  EXPECT_DOUBLE_EQ(*a.length_sec, 300.4);
  const InputReading b = envelope_reading(middle);
  ASSERT_TRUE(b.seek_sec && b.length_sec);
  EXPECT_DOUBLE_EQ(*b.seek_sec, 299.4);
  EXPECT_DOUBLE_EQ(*b.length_sec, 600.29 - 299.4);
  const InputReading c = envelope_reading(last);
  ASSERT_TRUE(c.seek_sec);
  EXPECT_DOUBLE_EQ(*c.seek_sec, 599.29);
  EXPECT_EQ(c.length_sec, std::nullopt);
}

// Where each window's open silence closes, and what the plan knows of the
// duration before any run: the single pass knows nothing until its log.
// FFmpeg's last report tells how far a child read: its whole part, or
// less when the audio ended before it.
TEST(WindowReadings, WasReadWhenTheLastReportReachesItsLength) {
  const std::vector<TimeWindow> w = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(w.size(), 3u);
  // Builds a log with two progress reports, the first fixed at one second, so a reader that stops
  // at the first report fails the cases that expect true at a window's full length.
  auto report = [](const char* clock) {
    return std::string(
               "Stream mapping:\nsize=N/A time=00:00:01.00 bitrate=N/A\n"
               "size=N/A time=") +
           clock + " bitrate=N/A speed=300x\n";
  };
  struct Case {
    const char* name;
    std::size_t window;
    std::string log;
    std::optional<double> duration;
    bool want;
  };
  // The middle window's reading is 100.9 s long: a report of 100.51 s is near enough, one of 80 s
  // is not. For the last window with an unknown duration there is no length to compare with, so 5
  // s read is enough and 0 s is not. A final report of time=N/A is passed over for the one before
  // it, here 100 s.
  const Case cases[] = {
      {"the first to its length", 0, report("00:01:40.00"), 300.0, true},
      {"a middle one to a frame short", 1, report("00:01:40.51"), 300.0, true},
      {"a middle one stopped early", 1, report("00:01:20.00"), 300.0, false},
      {"past the real end of the audio", 1, report("00:00:00.00"), 300.0,
       false},
      {"the last to the end", 2, report("00:01:40.90"), 300.0, true},
      {"the last, the duration unknown", 2, report("00:00:05.00"), std::nullopt,
       true},
      {"the last, nothing read", 2, report("00:00:00.00"), std::nullopt, false},
      {"no report at all", 0, "Stream mapping:\n", 300.0, false},
      {"a last report without a time", 0,
       report("00:01:40.00") + "size=N/A time=N/A bitrate=N/A\n", 300.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_was_read(w[c.window], c.log, c.duration), c.want);
  }
}

TEST(WindowReadings, OpenSilencesCloseAtTheWindowOrTheLogsDuration) {
  const std::vector<TimeWindow> w = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(w.size(), 3u);
  // Taken from the plan alone. The single pass below ends at infinity and so has no planned
  // duration.
  EXPECT_EQ(planned_duration(w), 300.0);
  EXPECT_EQ(local_length(w[0], 300.0), 100.0);
  // A window that is not the last has its length from the plan, 200 - 99.1, and needs no duration
  // from a log.
  EXPECT_NEAR(*local_length(w[1], std::nullopt), 100.9, 1e-9);
  // The last window ends where the file does, so without a duration its length is unknown.
  EXPECT_EQ(local_length(w[2], std::nullopt), std::nullopt);

  const std::vector<TimeWindow> one = single_pass_plan();
  EXPECT_EQ(planned_duration(one), std::nullopt);
  EXPECT_EQ(local_length(one[0], 42.5), 42.5);
  EXPECT_EQ(local_length(one[0], std::nullopt), std::nullopt);
}

// A single pass's list stands as its log gave it, even where a log gives
// ranges no window would: out of order, overlapping, empty.
TEST(JoinWindowSilences, PlanOfOneGivesItsListUnchanged) {
  // The second range lies inside the first, the third is empty and the fourth ends before it
  // starts. Sorting, merging or dropping any of them would change the list.
  const std::vector<std::vector<TimeRange>> local = {
      {{5.0, 7.0}, {6.0, 6.5}, {3.0, 3.0}, {1.0, 0.5}}};
  const std::vector<TimeRange> got =
      join_window_silences(single_pass_plan(), local);
  ASSERT_EQ(got.size(), local[0].size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Exact, with no tolerance: a plan of one must not disturb even the last bit of a time.
    EXPECT_EQ(got[i].start, local[0][i].start);
    EXPECT_EQ(got[i].end, local[0][i].end);
  }
}

// silencedetect over samples, as FFmpeg runs it: a run of at least
// `min_samples` silent samples is reported from its first sample to the
// first sound sample or to the end; times in samples / rate.
std::vector<TimeRange> detect(const std::vector<bool>& silent,
                              std::int64_t min_samples, double rate) {
  std::vector<TimeRange> found;
  // -1 means that no silent run is open.
  std::int64_t run_start = -1;
  const auto n = static_cast<std::int64_t>(silent.size());
  // Goes one step past the last sample. That step counts as sound and closes a run still open at
  // the end: three silent samples out of three end at i = 3, which gives the range 0 to 3 / rate.
  // The test of i < n comes first, so the vector is not read out of range.
  for (std::int64_t i = 0; i <= n; ++i) {
    const bool is_silent = i < n && silent[static_cast<std::size_t>(i)];
    if (is_silent && run_start < 0)
      run_start = i;
    if (!is_silent && run_start >= 0) {
      if (i - run_start >= min_samples)
        found.push_back({run_start / rate, i / rate});
      run_start = -1;
    }
  }
  return found;
}

// Each window's child: the samples from its read start to its end, its
// decoder's warm-up replaced by `warm_up` (all silent, all sound, or
// alternating), times counted from its read start.
std::vector<std::vector<TimeRange>> window_logs(
    const std::vector<bool>& file, const std::vector<TimeWindow>& windows,
    std::int64_t min_samples, double rate, int warm_up) {
  std::vector<std::vector<TimeRange>> logs;
  for (const TimeWindow& w : windows) {
    // Rounded, not truncated: a product such as 99.1 * 1000 may land just below the whole number,
    // and truncation would then shift every time in this log by one sample.
    const auto from =
        static_cast<std::int64_t>(std::llround(w.read_start * rate));
    const auto trusted =
        static_cast<std::int64_t>(std::llround(w.trusted_from * rate));
    const auto to = w.last
                        ? static_cast<std::int64_t>(file.size())
                        : static_cast<std::int64_t>(std::llround(w.end * rate));
    std::vector<bool> samples(file.begin() + from, file.begin() + to);
    // Overwrites just the samples before the trusted start, so the join passes for all three
    // patterns only if its result does not depend on them.
    for (std::int64_t i = 0; i < trusted - from; ++i) {
      // The alternating pattern has one sound sample, then six silent ones. With a minimum of one
      // or two samples these short runs are themselves reported as silences, which the join must
      // discard.
      samples[static_cast<std::size_t>(i)] = warm_up == 0   ? true
                                             : warm_up == 1 ? false
                                                            : (i % 7 != 0);
    }
    logs.push_back(detect(samples, min_samples, rate));
  }
  return logs;
}

// Random speech with pauses of every length around the minimum silence,
// pauses that straddle window edges and one longer than a window, at 1 kHz:
// the join must give exactly what one pass gives, whatever the warm-up.
TEST(JoinWindowSilences, GivesTheOnePassListForEveryMinimumSilence) {
  constexpr double kRate = 1000.0;
  // From a single sample at this rate up to 30 s, where the rule of four minimum silences per
  // window leaves fewer windows than the eight children asked for.
  const double min_silences[] = {0.001, 0.002, 0.05, 0.3, 0.35, 1.0, 2.5, 30.0};
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937 random(12);
  for (const double d : min_silences) {
    const auto min_samples = static_cast<std::int64_t>(std::llround(d * kRate));
    for (int round = 0; round < 6; ++round) {
      const double duration = round % 2 == 0 ? 1000.0 : 733.0;
      const auto n = static_cast<std::size_t>(duration * kRate);
      std::vector<bool> file(n, false);
      const std::vector<TimeWindow> windows = plan_windows(duration, d, 8);
      // Also guards the draw below, which takes a remainder by windows.size() - 1 and would divide
      // by zero with a single window.
      ASSERT_GE(windows.size(), 2u) << d;
      std::size_t at = 0;
      std::uniform_int_distribution<int> kind(0, 9);
      while (at < n) {
        const int k = kind(random);
        // At least one sound sample, so each turn moves forward and two pauses do not run
        // together.
        std::size_t sound = 1 + random() % 40;
        std::size_t pause = 0;
        if (k < 3) {
          // One sample short of the minimum, exactly the minimum, or one sample over: 299, 300 or
          // 301 samples for 0.3 s.
          pause = static_cast<std::size_t>(min_samples) - 1 + random() % 3;
        } else if (k < 8) {
          pause = 1 + random() % static_cast<std::size_t>(3 * min_samples + 5);
        } else if (k == 8) {  // across a window's edge or trusted start
          // Starts at window 1, because window 0 has no edge with an earlier window and no
          // warm-up.
          const TimeWindow& w = windows[1 + random() % (windows.size() - 1)];
          const double anchor = random() % 2 == 0 ? w.start : w.trusted_from;
          const auto edge = static_cast<std::size_t>(anchor * kRate);
          const auto before =
              random() % static_cast<std::size_t>(min_samples + 3);
          // Stretches the sound so that the pause begins `before` samples ahead of the edge: at
          // 90000, edge 100000 and before 200 give 9800 sound samples and a pause from 99800. When
          // the edge is already behind or too near, the short sound stays; the test also keeps the
          // unsigned subtraction from wrapping.
          if (edge > at + before + 1) {
            sound = edge - at - before;
          }
          pause = 1 + random() % static_cast<std::size_t>(2 * min_samples + 5);
        } else if (random() % 10 == 0) {  // longer than a window
          // With windows of 125 s this is a pause of 130 s, so it crosses at least one edge unless
          // the file ends first. In the other nine draws out of ten the pause stays empty and two
          // stretches of sound meet.
          pause = static_cast<std::size_t>((windows[0].end + 5.0) * kRate);
        }
        // May pass the end of the file; the inner loop tests `at` before it writes, and the outer
        // loop then stops.
        at += sound;
        for (std::size_t i = 0; i < pause && at < n; ++i)
          file[at++] = true;
      }
      // The reference is detected once on the untouched file and serves all three warm-ups.
      const std::vector<TimeRange> want = detect(file, min_samples, kRate);
      for (int warm_up = 0; warm_up < 3; ++warm_up) {
        SCOPED_TRACE("d " + std::to_string(d) + ", round " +
                     std::to_string(round) + ", warm-up " +
                     std::to_string(warm_up));
        const auto logs =
            window_logs(file, windows, min_samples, kRate, warm_up);
        const std::vector<TimeRange> got = join_window_silences(windows, logs);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
          // The tolerance covers the rounding of adding a read start to a local time. One sample
          // is 0.001 s, so a shift by a single sample still fails.
          EXPECT_NEAR(got[i].start, want[i].start, 1e-9) << i;
          EXPECT_NEAR(got[i].end, want[i].end, 1e-9) << i;
        }
      }
    }
  }
}

// The cases one by one, with three windows of 100 s and d = 0.3 s: window 1
// reads from 99.1 s (trusted from 99.6 s), window 2 from 199.1 s.
TEST(JoinWindowSilences, StraddlingAndEdgeCases) {
  const std::vector<TimeWindow> w = plan_windows(300.0, 0.3, 3);
  ASSERT_EQ(w.size(), 3u);
  using L = std::vector<std::vector<TimeRange>>;
  struct Case {
    const char* name;
    // One list per window, in times from that window's read start: 0.6 in window 1 means 99.7 s in
    // the file. Window 0 reads from zero, so its times are file times already.
    L local;
    std::vector<TimeRange> want;
  };
  // In the first case window 1 reports 0.0 to 1.4, which is 99.1 to 100.5 s, but its start lies in
  // the warm-up, so the start comes from window 0 and the end from window 1: 99.5 to 100.5. In the
  // warm-up case 0.0 to 0.6 ends at 99.7 s, just 0.1 s past the trusted start and below the
  // minimum of 0.3 s, and window 0 saw nothing, so it is dropped.
  const Case cases[] = {
      {"straddles the first edge: open in window 0, cut in window 1",
       {{{99.5, 100.0}}, {{0.0, 1.4}}, {}},
       {{99.5, 100.5}}},
      {"starts just before the edge and ends after it",
       {{{99.7, 100.0}}, {{0.6, 1.0}}, {}},
       {{99.7, 100.1}}},
      {"a pause inside the overlap seen whole by both windows",
       {{{99.65, 99.95}}, {{0.55, 0.85}}, {}},
       {{99.65, 99.95}}},
      {"warm-up silence before a short pause is not a silence",
       {{}, {{0.0, 0.6}}, {}},
       {}},
      {"warm-up silence running into a real one: window 0 saw it whole",
       {{{99.2, 99.8}}, {{0.0, 0.7}}, {}},
       {{99.2, 99.8}}},
      {"longer than a window, over both edges",
       {{{50.0, 100.0}}, {{0.0, 100.9}}, {{0.0, 70.0}}},
       {{50.0, 269.1}}},
      {"open at the end of the file stays as the last window gives it",
       {{}, {}, {{90.0, 100.9}}},
       {{289.1, 300.0}}},
      {"exactly the minimum silence ending at the edge",
       {{{99.7, 100.0}}, {{0.6, 0.9}}, {}},
       {{99.7, 100.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TimeRange> got = join_window_silences(w, c.local);
    // Fatal, because the loop indexes both lists; it also catches a pause in an overlap that is
    // reported twice.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].start, c.want[i].start, 1e-9);
      EXPECT_NEAR(got[i].end, c.want[i].end, 1e-9);
    }
  }
}

}  // namespace
}  // namespace qs
