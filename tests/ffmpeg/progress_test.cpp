#include "ffmpeg/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qs {
namespace {

using std::chrono::milliseconds;
using Clock = ProgressMeter::Clock;

const Clock::time_point kStart{};

TEST(ParseLogClock, ReadsFfmpegsClocks) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"00:00:05.00", 5.0},
      {"01:02:03.45", 3723.45},
      {"123:00:00.5", 442800.5},
      {"00:00:07", 7.0},
      {"-00:00:00.02", -0.02},
      {"N/A", std::nullopt},
      {"", std::nullopt},
      {"00:61:00.00", std::nullopt},
      {"00:00", std::nullopt},
      {"00:00:01.", std::nullopt},
      {"00:00:01.2x", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = parse_log_clock(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.text;
    }
  }
}

TEST(ClockText, MinutesThenHours) {
  EXPECT_EQ(clock_text(0.0), "0:00");
  EXPECT_EQ(clock_text(59.9), "0:59");
  EXPECT_EQ(clock_text(65.0), "1:05");
  EXPECT_EQ(clock_text(3599.0), "59:59");
  EXPECT_EQ(clock_text(3723.0), "1:02:03");
  EXPECT_EQ(clock_text(-4.0), "0:00");
}

const std::string kHeader =
    "Input #0, wav, from 'take.wav':\n"
    "  Duration: 00:00:10.00, bitrate: 1536 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le, 48000 Hz, stereo\n";

std::string report(const std::string& clock) {
  return "size=N/A time=" + clock + " bitrate=N/A speed= 100x\r";
}

TEST(ProgressMeter, ShareOfTheDurationWithElapsedAndLeft) {
  ProgressMeter meter("/media/take.wav", 1, 80, kStart);
  meter.begin_pass();
  EXPECT_EQ(meter.feed(kHeader, kStart + milliseconds(10)), std::nullopt)
      << "nothing before the first report";
  EXPECT_EQ(meter.feed(report("00:00:02.50"), kStart + milliseconds(2000)),
            "\rtake.wav  25%  0:02 elapsed  0:06 left");
  EXPECT_EQ(meter.clear(), "\r" + std::string(38, ' ') + "\r");
  EXPECT_EQ(meter.clear(), "") << "nothing left to blank";
}

TEST(ProgressMeter, ReportsSplitAnywhereReadTheSame) {
  const std::string log =
      kHeader + report("00:00:02.50") + "[silencedetect] x\n";
  for (std::size_t cut = 0; cut <= log.size(); ++cut) {
    ProgressMeter meter("take.wav", 1, 80, kStart);
    meter.begin_pass();
    std::optional<std::string> first =
        meter.feed(log.substr(0, cut), kStart + milliseconds(2000));
    std::optional<std::string> second =
        meter.feed(log.substr(cut), kStart + milliseconds(2000));
    const std::string shown = first.value_or("") + second.value_or("");
    EXPECT_EQ(shown, "\rtake.wav  25%  0:02 elapsed  0:06 left") << cut;
  }
}

TEST(ProgressMeter, RedrawsAtMostTenTimesASecond) {
  ProgressMeter meter("take.wav", 1, 80, kStart);
  meter.begin_pass();
  (void)meter.feed(kHeader, kStart);
  // A report every 20 ms for two seconds, each a new share.
  int redraws = 0;
  for (int ms = 0; ms <= 2000; ms += 20) {
    const int hundredths = ms / 4;  // 0.25 s of media per 100 ms
    char clock[32];
    std::snprintf(clock, sizeof clock, "00:00:%02d.%02d", hundredths / 100,
                  hundredths % 100);
    if (meter.feed(report(clock), kStart + milliseconds(ms)))
      ++redraws;
  }
  EXPECT_GE(redraws, 15);
  EXPECT_LE(redraws, 21);
}

TEST(ProgressMeter, UnchangedLineIsNotRedrawn) {
  ProgressMeter meter("take.wav", 1, 80, kStart);
  meter.begin_pass();
  EXPECT_TRUE(
      meter.feed(kHeader + report("00:00:05.00"), kStart + milliseconds(1000)));
  EXPECT_EQ(meter.feed(report("00:00:05.00"), kStart + milliseconds(1300)),
            std::nullopt);
}

TEST(ProgressMeter, TwoPassesShareTheWork) {
  ProgressMeter meter("take.wav", 2, 80, kStart);
  meter.begin_pass();
  EXPECT_EQ(
      meter.feed(kHeader + report("00:00:05.00"), kStart + milliseconds(1000)),
      "\rtake.wav  25%  0:01 elapsed  0:03 left");
  EXPECT_EQ(meter.feed(report("00:00:10.00"), kStart + milliseconds(2000)),
            "\rtake.wav  50%  0:02 elapsed  0:02 left");
  meter.begin_pass();
  // The second pass reads its own Duration line again.
  EXPECT_EQ(
      meter.feed(kHeader + report("00:00:05.00"), kStart + milliseconds(3000)),
      "\rtake.wav  75%  0:03 elapsed  0:01 left");
}

TEST(ProgressMeter, ShorterLineBlanksTheRestOfTheLongerOne) {
  ProgressMeter meter("take.wav", 1, 80, kStart);
  meter.begin_pass();
  ASSERT_EQ(meter.feed(kHeader + report("00:00:05.00"),
                       kStart + milliseconds(600000)),
            "\rtake.wav  50%  10:00 elapsed  10:00 left");
  EXPECT_EQ(meter.feed(report("00:00:09.00"), kStart + milliseconds(601000)),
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
    ProgressMeter meter("take.wav", 1, 80, kStart);
    meter.begin_pass();
    EXPECT_EQ(meter.feed(c.log, kStart + milliseconds(4000)), c.want) << c.name;
  }
}

TEST(ProgressMeter, LongNamesAreCutToTheTerminal) {
  const std::string name = std::string(60, 'a') + "\xC3\xA9t\xC3\xA9.wav";
  ProgressMeter meter("/in/" + name, 1, 40, kStart);
  meter.begin_pass();
  const std::optional<std::string> text =
      meter.feed(kHeader + report("00:00:05.00"), kStart + milliseconds(4000));
  ASSERT_TRUE(text);
  // 39 characters: "...", the name's last six (one of them two bytes) and
  // the status.
  EXPECT_EQ(*text, "\r...t\xC3\xA9.wav  50%  0:04 elapsed  0:04 left");
}

}  // namespace
}  // namespace qs
