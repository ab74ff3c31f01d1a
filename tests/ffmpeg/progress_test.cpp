#include "ffmpeg/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qs {
namespace {

using std::chrono::milliseconds;
using Clock = ProgressMeter::Clock;

// The tests pass times as offsets from this fixed point and never read the real clock, so elapsed
// and remaining times come out the same on each run.
const Clock::time_point kStart{};

// Seconds are cut, not rounded, so 59.9 shows 0:59. Hours appear from 3600 s on, and only then are
// minutes padded to two digits. Negative times show as zero.
TEST(ClockText, MinutesThenHours) {
  EXPECT_EQ(clock_text(0.0), "0:00");
  EXPECT_EQ(clock_text(59.9), "0:59");
  EXPECT_EQ(clock_text(65.0), "1:05");
  EXPECT_EQ(clock_text(3599.0), "59:59");
  EXPECT_EQ(clock_text(3723.0), "1:02:03");
  EXPECT_EQ(clock_text(-4.0), "0:00");
}

// A ten-second file, so a report of 2.5 s is a share of 25%.
const std::string kHeader =
    "Input #0, wav, from 'take.wav':\n"
    "  Duration: 00:00:10.00, bitrate: 1536 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\n";

// A pass of one child over the whole file: its length comes from its log.
void begin_whole_file(ProgressMeter& meter) {
  // The inner braces make one default reading, with neither seek nor length given; a plain {}
  // would make a pass without children.
  meter.begin_pass(std::vector<InputReading>{{}}, std::nullopt);
}

std::string report(const std::string& clock) {
  // FFmpeg rewrites its progress line in place, so a report ends with a CR and no newline.
  return "size=N/A time=" + clock + " bitrate=N/A speed= 100x\r";
}

TEST(ProgressMeter, ShareOfTheDurationWithElapsedAndLeft) {
  ProgressMeter meter("/media/take.wav", 1, false, 80, kStart);
  begin_whole_file(meter);
  EXPECT_EQ(meter.feed(0, kHeader, kStart + milliseconds(10)), std::nullopt)
      << "nothing before the first report";
  EXPECT_EQ(meter.feed(0, report("00:00:02.50"), kStart + milliseconds(2000)),
            "\rtake.wav  25%  0:02 elapsed  0:06 left");
  EXPECT_EQ(meter.clear(), "\r" + std::string(38, ' ') + "\r");
  EXPECT_EQ(meter.clear(), "") << "nothing left to blank";
}

TEST(ProgressMeter, ReportsSplitAnywhereReadTheSame) {
  const std::string log =
      kHeader + report("00:00:02.50") + "[silencedetect] x\n";
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    ProgressMeter meter("take.wav", 1, false, 80, kStart);
    begin_whole_file(meter);
    std::optional<std::string> first =
        meter.feed(0, log.substr(0, cut), kStart + milliseconds(2000));
    std::optional<std::string> second =
        meter.feed(0, log.substr(cut), kStart + milliseconds(2000));
    const std::string shown = first.value_or("") + second.value_or("");
    EXPECT_EQ(shown, "\rtake.wav  25%  0:02 elapsed  0:06 left") << cut;
  }
}

TEST(ProgressMeter, RedrawsAtMostTenTimesASecond) {
  ProgressMeter meter("take.wav", 1, false, 80, kStart);
  begin_whole_file(meter);
  (void)meter.feed(0, kHeader, kStart);
  // A report every 20 ms for two seconds, each a new share.
  int redraws = 0;
  for (int ms = 0; ms <= 2000; ms += 20) {
    const int hundredths = ms / 4;  // 0.25 s of media per 100 ms
    char clock[32];
    std::snprintf(clock, sizeof clock, "00:00:%02d.%02d", hundredths / 100,
                  hundredths % 100);
    if (meter.feed(0, report(clock), kStart + milliseconds(ms)))
      ++redraws;
  }
  EXPECT_GE(redraws, 15);
  EXPECT_LE(redraws, 21);
}

TEST(ProgressMeter, UnchangedLineIsNotRedrawn) {
  ProgressMeter meter("take.wav", 1, false, 80, kStart);
  begin_whole_file(meter);
  EXPECT_TRUE(meter.feed(0, kHeader + report("00:00:05.00"),
                         kStart + milliseconds(1000)));
  EXPECT_EQ(meter.feed(0, report("00:00:05.00"), kStart + milliseconds(1300)),
            std::nullopt);
}

TEST(ProgressMeter, TwoPassesShareTheWork) {
  ProgressMeter meter("take.wav", 2, false, 80, kStart);
  begin_whole_file(meter);
  EXPECT_EQ(meter.feed(0, kHeader + report("00:00:05.00"),
                       kStart + milliseconds(1000)),
            "\rtake.wav  25%  0:01 elapsed  0:03 left");
  EXPECT_EQ(meter.feed(0, report("00:00:10.00"), kStart + milliseconds(2000)),
            "\rtake.wav  50%  0:02 elapsed  0:02 left");
  begin_whole_file(meter);
  // The second pass reads its own Duration line again.
  EXPECT_EQ(meter.feed(0, kHeader + report("00:00:05.00"),
                       kStart + milliseconds(3000)),
            "\rtake.wav  75%  0:03 elapsed  0:01 left");
}

TEST(ProgressMeter, ShorterLineBlanksTheRestOfTheLongerOne) {
  ProgressMeter meter("take.wav", 1, false, 80, kStart);
  begin_whole_file(meter);
  ASSERT_EQ(meter.feed(0, kHeader + report("00:00:05.00"),
                       kStart + milliseconds(600000)),
            "\rtake.wav  50%  10:00 elapsed  10:00 left");
  EXPECT_EQ(meter.feed(0, report("00:00:09.00"), kStart + milliseconds(601000)),
            "\rtake.wav  90%  10:01 elapsed  1:06 left ");
}

TEST(ProgressMeter, OddLogsStillGiveALine) {
  struct Case {
    std::string name;
    std::string log;
    std::string want;
  };
  const Case cases[] = {
      {"no duration: the time read instead",
       "  Duration: N/A, bitrate: N/A\n" + report("00:01:05.00"),
       "\rtake.wav  1:05 read  0:04 elapsed"},
      {"time before the start counts as 0", kHeader + report("-00:00:00.02"),
       "\rtake.wav  0%  0:04 elapsed  -:-- left"},
      {"time past the duration is all of it", kHeader + report("00:00:11.00"),
       "\rtake.wav  100%  0:04 elapsed  0:00 left"},
      {"a report without a time is passed over",
       kHeader + report("00:00:02.50") + "size=N/A time=N/A bitrate=N/A\r",
       "\rtake.wav  25%  0:04 elapsed  0:12 left"},
      {"a tag that says DURATION is no Duration line",
       "    DURATION        : 00:00:01.000000000\n" + kHeader +
           report("00:00:05.00"),
       "\rtake.wav  50%  0:04 elapsed  0:04 left"},
  };
  for (const Case& c : cases) {
    ProgressMeter meter("take.wav", 1, false, 80, kStart);
    begin_whole_file(meter);
    EXPECT_EQ(meter.feed(0, c.log, kStart + milliseconds(4000)), c.want)
        << c.name;
  }
}

// Shares are rounded to three decimals and seconds to one, but the estimate uses the unrounded
// values: 61.27 * 0.87655 / 0.12345 gives 435.0, while the rounded share 0.123 would give 436.9.
// Below a share of 0.01 the estimate is null. 7.25 is exact in binary and goes to the even digit,
// 7.2.
TEST(ProgressEvent, ShareAndSecondsRoundedWithTheEstimateFromOnePercent) {
  struct Case {
    double done;
    double elapsed;
    const char* want;
  };
  const Case cases[] = {
      {0.0, 0.04,
       R"({"progress": 0.0, "elapsedSeconds": 0.0, "remainingSeconds": null})"},
      {0.009, 2.0,
       R"({"progress": 0.009, "elapsedSeconds": 2.0, "remainingSeconds": null})"},
      {0.42, 3.1,
       R"({"progress": 0.42, "elapsedSeconds": 3.1, "remainingSeconds": 4.3})"},
      {0.12345, 61.27,
       R"({"progress": 0.123, "elapsedSeconds": 61.3, "remainingSeconds": 435.0})"},
      {1.0, 7.25,
       R"({"progress": 1.0, "elapsedSeconds": 7.2, "remainingSeconds": 0.0})"},
      // Out of range or not a number: never outside what the schema takes.
      {1.5, -3.0,
       R"({"progress": 1.0, "elapsedSeconds": 0.0, "remainingSeconds": 0.0})"},
      {std::nan(""), INFINITY,
       R"({"progress": 0.0, "elapsedSeconds": 0.0, "remainingSeconds": null})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_event(c.done, c.elapsed), c.want) << c.done;
}

// The share of every pass, as the events report it.
TEST(ProgressMeter, WorkDoneCountsEveryPass) {
  ProgressMeter meter("take.wav", 2, false, 80, kStart);
  EXPECT_EQ(meter.work_done(), std::nullopt) << "no pass yet";
  begin_whole_file(meter);
  meter.take(0, kHeader);
  EXPECT_EQ(meter.work_done(), std::nullopt) << "nothing before a report";
  meter.take(0, report("00:00:05.00"));
  EXPECT_EQ(meter.work_done(), 0.25);
  begin_whole_file(meter);
  meter.take(0, kHeader + report("00:00:10.00"));
  EXPECT_EQ(meter.work_done(), 1.0);
}

// What the share does where FFmpeg's reports and the passes would make it
// fall, stand or reach the end early, with and without a pass that may
// follow the planned ones.
TEST(ProgressMeter, WorkDoneNeverFallsAndKeepsMovingThroughAFallback) {
  struct Case {
    std::string name;
    int passes;
    bool may_follow;
    // Each pass's reports; every pass reads the whole 10 s file.
    std::vector<std::vector<std::string>> pass_clocks;
    std::vector<double> want;  // the share after each report
  };
  const Case cases[] = {
      {"a report going back takes nothing back",
       1,
       false,
       {{"00:00:06.00", "00:00:02.00", "00:00:07.00"}},
       {0.6, 0.6, 0.7}},
      {"a fallback after the last planned pass takes half of the rest",
       1,
       false,
       {{"00:00:05.00"}, {"00:00:05.00", "00:00:10.00"}},
       {0.5, 0.625, 0.75}},
      {"a fallback after windows not read whole",
       1,
       false,
       {{"00:00:08.00"}, {"00:00:05.00", "00:00:10.00"}},
       {0.8, 0.85, 0.9}},
      {"a pass that ended early leaves the rest to the next",
       2,
       false,
       {{"00:00:04.00"}, {"00:00:05.00"}},
       {0.2, 0.6}},
      {"a planned pass read whole reaches the planned share and no more",
       1,
       true,
       {{"00:00:05.00", "00:00:10.00", "00:00:12.00"}},
       {0.45, 0.9, 0.9}},
      {"the pass that may follow moves through the rest to the end",
       1,
       true,
       {{"00:00:10.00"}, {"00:00:06.00", "00:00:02.00", "00:00:10.00"}},
       {0.9, 0.96, 0.96, 1.0}},
      {"two planned passes share the planned part",
       2,
       true,
       {{"00:00:10.00"}, {"00:00:05.00", "00:00:10.00"}, {"00:00:05.00"}},
       {0.45, 0.675, 0.9, 0.95}},
      {"the pass that follows a pass ended early takes all that is left",
       1,
       true,
       {{"00:00:08.00"}, {"00:00:05.00", "00:00:10.00"}},
       {0.72, 0.86, 1.0}},
      {"a pass beyond the one that may follow takes half of the rest",
       1,
       true,
       {{"00:00:10.00"}, {"00:00:05.00"}, {"00:00:05.00", "00:00:10.00"}},
       {0.9, 0.95, 0.9625, 0.975}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressMeter meter("take.wav", c.passes, c.may_follow, 80, kStart);
    std::vector<double> got;
    for (const std::vector<std::string>& clocks : c.pass_clocks) {
      begin_whole_file(meter);
      meter.take(0, kHeader);
      for (const std::string& clock : clocks) {
        meter.take(0, report(clock));
        got.push_back(meter.work_done().value_or(-1.0));
      }
    }
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], c.want[k], 1e-9) << "report " << k;
  }
}

// A terminal that narrows during the run: the next line, and the blanks
// over the old one, keep within its new width.
TEST(ProgressMeter, NarrowedTerminalGetsNoWiderLine) {
  ProgressMeter meter("a-rather-long-recording-name.wav", 1, false, 80, kStart);
  begin_whole_file(meter);
  const std::optional<std::string> wide =
      meter.feed(0, kHeader + report("00:00:05.00"), kStart);
  ASSERT_TRUE(wide);
  meter.set_columns(30);
  const std::optional<std::string> narrow =
      meter.feed(0, report("00:00:06.00"), kStart + milliseconds(1000));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->size(), 30u) << *narrow;  // the CR and 29 columns
  EXPECT_EQ(narrow->find(".wav"), std::string::npos) << "the name is cut";
  EXPECT_EQ(meter.clear(), "\r" + std::string(29, ' ') + "\r");
}

TEST(ProgressMeter, LongNamesAreCutToTheTerminal) {
  const std::string name = std::string(60, 'a') + "\xC3\xA9t\xC3\xA9.wav";
  ProgressMeter meter("/in/" + name, 1, false, 40, kStart);
  begin_whole_file(meter);
  const std::optional<std::string> text = meter.feed(
      0, kHeader + report("00:00:05.00"), kStart + milliseconds(4000));
  ASSERT_TRUE(text);
  // 39 characters: "...", the name's last six (one of them two bytes) and
  // the status.
  EXPECT_EQ(*text, "\r...t\xC3\xA9.wav  50%  0:04 elapsed  0:04 left");
}

// A window's header: its Duration line is the whole file's.
const std::string kWindowHeader =
    "Input #0, wav, from 'take.wav':\n"
    "  Duration: 01:00:00.00, bitrate: 1536 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\n";

// Readings of the given lengths, each with its "-t".
std::vector<InputReading> readings_of(const std::vector<double>& lengths) {
  // The seek is the same for each reading and does not enter the expected shares, because a given
  // length settles how much a window reads.
  std::vector<InputReading> readings;
  for (double length : lengths)
    readings.push_back({.seek_sec = 10.0, .length_sec = length});
  return readings;
}

TEST(ProgressMeter, PassOfWindowsCountsEveryWindowUpToItsLength) {
  struct Chunk {
    std::size_t child;
    std::string bytes;
  };
  struct Case {
    std::string name;
    int passes;
    std::vector<double> lengths;
    std::vector<Chunk> chunks;
    std::string want;
  };
  const Case cases[] = {
      {"the windows' times together against their lengths",
       1,
       {10.0, 10.0, 20.0},
       {{0, kWindowHeader + report("00:00:05.00")},
        {2, kWindowHeader + report("00:00:10.00")},
        {1, kWindowHeader + report("00:00:10.00")}},
       "\rtake.wav  62%  0:04 elapsed  0:02 left"},
      {"the latest report of each window counts",
       1,
       {10.0, 10.0},
       {{0, report("00:00:02.00")},
        {1, report("00:00:01.00")},
        {0, report("00:00:08.00")}},
       "\rtake.wav  45%  0:04 elapsed  0:04 left"},
      {"a window's time past its length counts as its length",
       1,
       {10.0, 10.0},
       {{0, report("00:00:12.00")}, {1, report("00:00:00.00")}},
       "\rtake.wav  50%  0:04 elapsed  0:04 left"},
      {"a window that has not reported counts as nothing read",
       1,
       {10.0, 10.0, 10.0, 10.0},
       {{3, kWindowHeader + report("00:00:10.00")}},
       "\rtake.wav  25%  0:04 elapsed  0:12 left"},
      {"a child the pass does not have is passed over",
       1,
       {10.0, 10.0},
       {{0, report("00:00:05.00")}, {7, report("00:00:10.00")}},
       "\rtake.wav  25%  0:04 elapsed  0:12 left"},
      {"all windows at their ends are the whole pass",
       1,
       {10.0, 30.5},
       {{1, report("00:00:30.50")}, {0, report("00:00:10.00")}},
       "\rtake.wav  100%  0:04 elapsed  0:00 left"},
      {"the second of two passes starts at half",
       2,
       {10.0, 10.0},
       {{0, report("00:00:10.00")}, {1, report("00:00:00.00")}},
       "\rtake.wav  75%  0:04 elapsed  0:01 left"},
      {"lengths that add up to nothing give the time read",
       1,
       {0.0, 0.0},
       {{0, report("00:00:03.00")}, {1, report("00:01:00.00")}},
       "\rtake.wav  1:03 read  0:04 elapsed"},
  };
  for (const Case& c : cases) {
    ProgressMeter meter("take.wav", c.passes, false, 80, kStart);
    if (c.passes == 2) {
      // A first pass of windows read to its end.
      meter.begin_pass(readings_of({5.0}), std::nullopt);
      (void)meter.feed(0, report("00:00:05.00"), kStart);
    }
    meter.begin_pass(readings_of(c.lengths), std::nullopt);
    for (const Chunk& chunk : c.chunks)
      (void)meter.feed(chunk.child, chunk.bytes, kStart);
    // An empty piece redraws the line with everything fed so far.
    EXPECT_EQ(meter.feed(0, "", kStart + milliseconds(4000)), c.want) << c.name;
  }
}

// Each window's log arrives in pieces of its own sizes, the pieces of the
// windows interleaved: a report cut in two by another window's bytes still
// counts for its own window.
TEST(ProgressMeter, InterleavedWindowLogsSplitAnywhereReadTheSame) {
  const std::vector<double> lengths = {20.0, 20.0, 30.5};
  const std::string logs[] = {
      kWindowHeader + report("00:00:05.00") + "[silencedetect] a\n" +
          report("00:00:10.00") + report("00:00:20.00"),
      kWindowHeader + report("00:00:02.50") + report("00:00:07.50") +
          "[silencedetect] b\n",
      kWindowHeader + report("00:00:10.00") + report("00:00:30.50") +
          report("00:00:31.00"),
  };
  // 20 + 7.5 + 30.5 of 70.5 seconds.
  const std::string want = "\rtake.wav  82%  0:04 elapsed  0:00 left";
  for (const std::size_t size : {1u, 2u, 3u, 5u, 7u, 11u, 13u, 64u, 1000u}) {
    SCOPED_TRACE(size);
    const std::size_t sizes[] = {size, size + 2, 2 * size + 1};
    std::size_t at[] = {0, 0, 0};
    ProgressMeter meter("take.wav", 1, false, 80, kStart);
    meter.begin_pass(readings_of(lengths), std::nullopt);
    for (bool more = true; more;) {
      more = false;
      for (std::size_t k = 0; k < 3; ++k) {
        if (at[k] >= logs[k].size())
          continue;
        (void)meter.feed(k, std::string_view(logs[k]).substr(at[k], sizes[k]),
                         kStart);
        at[k] += sizes[k];
        more = true;
      }
    }
    EXPECT_EQ(meter.feed(1, "", kStart + milliseconds(4000)), want);
  }
}

// The last window reads to the end of the file: its length is the rest of
// the file after its seek, by the plan's duration or by its own log's.
TEST(ProgressMeter, LastWindowRunsToTheEndOfTheFile) {
  const std::vector<InputReading> readings = {{.length_sec = 1800.0},
                                              {.seek_sec = 1799.1}};
  for (const std::optional<double> duration :
       {std::optional<double>(3600.0), std::optional<double>()}) {
    SCOPED_TRACE(duration ? "planned" : "from the log");
    ProgressMeter meter("take.wav", 1, false, 80, kStart);
    meter.begin_pass(readings, duration);
    (void)meter.feed(0, kWindowHeader + report("00:15:00.00"), kStart);
    // 900 of 1800 + 1800.9 s read.
    EXPECT_EQ(meter.feed(1, kWindowHeader + report("00:15:00.45"),
                         kStart + milliseconds(4000)),
              "\rtake.wav  50%  0:04 elapsed  0:04 left");
  }
}

}  // namespace
}  // namespace qs
