#include "ffmpeg/log_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

TEST(SplitLogLines, BreaksAtEveryLineSeparator) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f",
       {"a", "b", "c", "d", "e", "f"}},
      {"a\u0085b\u2028c\u2029d", {"a", "b", "c", "d"}},
      {"a\u2029", {"a"}},
      // Not breaks: U+001F, tab, U+00A0, U+2027, U+202A, and a lone lead
      // or truncated sequence at the end.
      {"a\x1f"
       "b\tc\u00a0d\u2027e\u202af",
       {"a\x1f"
        "b\tc\u00a0d\u2027e\u202af"}},
      {"a\xc2", {"a\xc2"}},
      {"a\xe2\x80", {"a\xe2\x80"}},
      {"\xe2\x80\xa8", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(split_log_lines(c.text), c.want);
  }
}

TEST(SplitLogLines, ViewsPointIntoTheText) {
  const std::string text = "one\ntwo";
  const std::vector<std::string_view> lines = split_log_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].data(), text.data() + 4);
}

TEST(SplitLogLines, LineFeedsAloneWhenAsked) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"\n\n", {"", ""}},
      {"a\vb\fc\rd\u2028e\u0085f\ng", {"a\vb\fc\rd\u2028e\u0085f", "g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(split_log_lines(c.text, LineEnds::kLineFeed), c.want);
  }
}

TEST(FindLineBreak, FromAnyPosition) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    LineEnds ends;
    std::size_t want_pos;
    std::size_t want_length;
  };
  const Case cases[] = {
      {"ab\r\ncd", 0, LineEnds::kUnicode, 2, 2},
      // From inside CR LF, the LF alone is the break.
      {"ab\r\ncd", 3, LineEnds::kUnicode, 3, 1},
      {"ab\u2029", 1, LineEnds::kUnicode, 2, 3},
      // Past a run of plain ASCII longer than a word.
      {"0123456789abcdef\x1e", 0, LineEnds::kUnicode, 16, 1},
      {"ab\r\ncd", 0, LineEnds::kLineFeed, 3, 1},
      {"abcd", 1, LineEnds::kUnicode, 4, 0},
      {"abcd", 4, LineEnds::kLineFeed, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.pos));
    const LineBreak got = find_line_break(c.text, c.pos, c.ends);
    EXPECT_EQ(got.pos, c.want_pos);
    EXPECT_EQ(got.length, c.want_length);
  }
}

TEST(LogNumbers, DecimalsAndRealNumbers) {
  struct Case {
    std::string_view text;
    std::size_t decimal;  // decimal_length at 0
    std::size_t real;     // real_number_length at 0
  };
  const Case cases[] = {
      {"12", 2, 2},   {"-12.5 dB", 5, 5}, {"1.x", 1, 1}, {"1.", 1, 1},
      {"-", 0, 0},    {"-.5", 0, 0},      {".5", 0, 0},  {"+1", 0, 0},
      {"1e5", 1, 3},  {"1.5E-05|", 3, 7}, {"2e+", 1, 1}, {"2e", 1, 1},
      {"-0e0", 2, 4}, {"\uff11", 0, 0},  // ASCII digits only
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(decimal_length(c.text, 0), c.decimal);
    EXPECT_EQ(real_number_length(c.text, 0), c.real);
  }
  EXPECT_EQ(decimal_length("x=-3.25", 2), 5u);
  EXPECT_EQ(real_number_length("x=1e3", 5), 0u);
}

TEST(ParseDurationSeconds, ReadsTheFirstMatchAnywhere) {
  struct Case {
    std::string_view log;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"Input #0, wav, from 'a.wav':\n"
       "  Duration: 00:01:23.50, start: 0.000000, bitrate: 1411 kb/s\n",
       83.5},
      {"  Duration: N/A, start: 0.000000\n  Duration: 00:00:07.25, x\n", 7.25},
      // Any earlier matching text wins over the input's own line.
      {"title: Duration: 01:00:00\n  Duration: 00:00:07.25\n", 3600.0},
      {"Duration: 00:00:10.", 10.0},
      {"Duration: 00:00:10.x", 10.0},
      {"Duration: 00:99:10.25", 5950.25},
      {"Duration: 100:00:00", 360000.0},
      {"Duration: 0:0:0", 0.0},
      {"Duration: 00:00:05.1234567890123456789", 5.1234567890123456789},
      // The white space may run over line breaks and be of any kind.
      {"Duration:\n  00:00:02.5", 2.5},
      {"Duration:\u3000\u00a0\t00:00:02.5", 2.5},
      {"Duration:\x1f"
       "00:00:02.5",
       2.5},
      // Digits of any script count at their value.
      {"Duration: \uff10\uff11:\uff10\uff10:\uff10\uff12.\uff15", 3602.5},
      {"Duration: \u0660\u0660:\u0661\u0660:\u0663.\u0665", 603.5},
      {"Duration: 00:0\u0661:00.\u09e8", 60.2},
      // The point needs a digit after it, of any script as well.
      {"Duration: 00:00:10.\uff15", 10.5},
      {"Duration: 00:00:10.\u00bd", 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log));
    EXPECT_EQ(parse_duration_seconds(c.log), c.want);
  }
}

TEST(ParseDurationSeconds, AbsentWithoutAMatch) {
  const std::string_view logs[] = {
      "",
      "Duration:00:00:05.00",  // no blank after the colon
      "duration: 00:00:05.00",
      "Duration : 00:00:05.00",
      "Duration: N/A",
      "Duration: 00:00",
      "Duration: 00:00:",
      "Duration: 00::05",
      "Duration: -00:00:05",
      "Duration: \u00b2:00:05",  // superscript two is no Nd digit
      "Duration: 00:00:\xff",
      "Duration: \xe3\x80",  // a truncated sequence at the end
      "Duration:",
      "Duration: ",
  };
  for (std::string_view log : logs) {
    SCOPED_TRACE(std::string(log));
    EXPECT_EQ(parse_duration_seconds(log), std::nullopt);
  }
}

TEST(ParseDurationSeconds, SumsInTheOrderHoursMinutesSeconds) {
  // Hours and minutes are added first: 3 h 99 min then 59.99 s gives
  // 16799.99, where minutes and seconds first would give 16799.989999999998.
  EXPECT_EQ(parse_duration_seconds("Duration: 03:99:59.99"), 16799.99);
  // Hours far beyond the double range give infinity, not a failure.
  const std::string huge = "Duration: " + std::string(400, '9') + ":00:00";
  EXPECT_EQ(parse_duration_seconds(huge),
            std::numeric_limits<double>::infinity());
  // Seconds below the smallest double read as zero.
  const std::string tiny = "Duration: 00:00:0." + std::string(400, '0') + "1";
  EXPECT_EQ(parse_duration_seconds(tiny), 0.0);
}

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
      {"00:60:00", std::nullopt},
      {"00:00:60", std::nullopt},
      {"00:59:59.999", 3599.999},
      {"0000000000000000000001:00:00", 3600.0},
      // Each field is its digits alone: the one sign leads the clock.
      {"+00:00:01", std::nullopt},
      {"--00:00:01", std::nullopt},
      {"00:-1:00", std::nullopt},
      {"00:00:-1", std::nullopt},
      {" 00:00:01", std::nullopt},
      {"00:00:\u0661", std::nullopt},
      // Hours as long as a long long holds the seconds, and not beyond.
      {"2562047788015214:59:59", 9223372036854773999.0},
      {"2562047788015215:00:00", std::nullopt},
      {"9999999999999999:00:00.00", std::nullopt},
      {"-9999999999999999:00:00.00", std::nullopt},
      {"99999999999999999999999:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = parse_log_clock(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.text;
      EXPECT_EQ(std::signbit(*got), c.text.starts_with('-')) << c.text;
    }
  }
}

TEST(ClockAfter, TheClockUpToABlankOrAComma) {
  struct Case {
    std::string_view line;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"size=N/A time=00:00:02.50 bitrate=N/A speed= 512x", 2.5},
      {"time=00:00:03.00,x", 3.0},
      {"time=00:00:04.00\tx", 4.0},
      {"time=-00:00:00.02", -0.02},
      {"size=N/A time=N/A bitrate=N/A", std::nullopt},
      // The first label counts, even when its clock is unreadable.
      {"time=N/A time=00:00:05.00", std::nullopt},
      {"time=00:00:05.00|", std::nullopt},
      {"size=N/A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(clock_after(c.line, "time="), c.want);
  }
}

TEST(LastReportedTime, TheLastReadableReport) {
  struct Case {
    std::string_view log;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"size=N/A time=00:00:01.00 x\nsize=N/A time=00:00:02.00 x\n", 2.0},
      // A report without a readable clock is passed over.
      {"time=00:00:01.00\ntime=N/A\n", 1.0},
      {"time=00:00:01.00\ntime=9999999999999999:00:00.00\n", 1.0},
      // The report's line ends at LF only.
      {"time=00:00:01.00\vx", std::nullopt},
      {"time=00:00:03.00", 3.0},
      {"no reports\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log));
    EXPECT_EQ(last_reported_time(c.log), c.want);
  }
}

}  // namespace
}  // namespace qs
