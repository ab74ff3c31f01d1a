/*
 * Checks how FFmpeg's silencedetect log is turned into time ranges, along with the line splitter
 * and the duration reader. The duration is searched for in the text as a whole, so its blanks may
 * cross line breaks, while silence events are read line by line, with one open start carried from
 * line to line. A duration passed to parse_silence_ranges serves to close a start that is still
 * open at the end. The functions take views of text that may hold broken UTF-8, and doubles are
 * compared exactly, so tiny changes in the arithmetic show up.
 */
#include "ffmpeg/silence_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

using namespace std::string_view_literals;

// CR LF is one break, while a lone CR is a break of its own. A break at the very end adds no empty
// last line: "a\n" is one line, and "\n" is one empty line.
TEST(SplitLogLines, BreaksAtEveryLineSeparator) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> want;
  };
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // "\x1cd" would be read as one escape instead of U+001C and a "d".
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
  // The second line starts four bytes in, after "one" and its break. Lines are views, not copies,
  // so the text must outlive them.
  EXPECT_EQ(lines[1].data(), text.data() + 4);
}

// Fields are summed without a range check, so 99 minutes are taken: 99 * 60 + 10.25 = 5950.25. A
// label with no readable clock after it, as in N/A, does not stop the search. Digits of different
// scripts may mix within one clock, and a fraction without a decimal digit is dropped while the
// whole seconds still count.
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
  // Near misses: the label is case-sensitive, its colon must follow directly, at least one blank
  // must come next, and all three fields need digits, with no sign.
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
  // A double ends near 1.8e308, and 400 nines are far above that.
  EXPECT_EQ(parse_duration_seconds(huge),
            std::numeric_limits<double>::infinity());
  // Seconds below the smallest double read as zero.
  const std::string tiny = "Duration: 00:00:0." + std::string(400, '0') + "1";
  EXPECT_EQ(parse_duration_seconds(tiny), 0.0);
}

// At most one start is open at a time. A later start replaces it, and an end clears it whether or
// not a range results: with start 6, end 4 and duration 10 the result is empty, where a start left
// open would give 6 to 10. A range is kept only if its end is greater than its start. Starts below
// zero become 0, and the ranges stay in log order, unsorted.
TEST(ParseSilenceRanges, PairsStartsWithEnds) {
  struct Case {
    std::string_view name;
    std::string_view log;
    std::optional<double> duration;
    std::vector<TimeRange> want;
  };
  // A number is read as far as it makes sense and the rest is ignored: "3e" is 3, "4.5e-" is 4.5,
  // "5.e1" is 5 and "2.75.5" is 2.75. A line holding both labels counts as a start, so in that
  // case 3.0 replaces the open 1.0 and the 2.0 is never used as an end.
  const Case cases[] = {
      {"start then end",
       "[silencedetect @ 0x5581] silence_start: 1.5\n"
       "[silencedetect @ 0x5581] silence_end: 3.0 | silence_duration: 1.5\n",
       std::nullopt,
       {{1.5, 3.0}}},
      {"a later start replaces the open one",
       "silence_start: 2.0\nsilence_start: 2.5\nsilence_end: 4.0\n",
       std::nullopt,
       {{2.5, 4.0}}},
      {"end without a start", "silence_end: 3.0\n", 10.0, {}},
      {"equal end clears the start, a further end is ignored",
       "silence_start: 5\nsilence_end: 5\nsilence_end: 7\n",
       std::nullopt,
       {}},
      {"end before the start", "silence_start: 6\nsilence_end: 4\n", 10.0, {}},
      {"negative start opens at zero",
       "silence_start: -0.5\nsilence_end: 1.2 | silence_duration: 1.7\n",
       std::nullopt,
       {{0.0, 1.2}}},
      {"minus zero start opens at plus zero",
       "silence_start: -0\nsilence_end: 1\n",
       std::nullopt,
       {{0.0, 1.0}}},
      {"negative end never closes",
       "silence_start: 0\nsilence_end: -1\n",
       5.0,
       {}},
      {"exponents",
       "silence_start: 1.5e-05\nsilence_end: 2.08333e-05\n",
       std::nullopt,
       {{0.000015, 0.0000208333}}},
      {"exponent forms",
       "silence_start: 1E1\nsilence_end: 2e+1\n"
       "silence_start: 3e\nsilence_end: 4.5e-\n"
       "silence_start: 5.e1\nsilence_end: 6.25x\n",
       std::nullopt,
       {{10.0, 20.0}, {3.0, 4.5}, {5.0, 6.25}}},
      {"both labels in one line is a start line",
       "silence_start: 1.0\n"
       "silence_end: 2.0 | silence_start: 3.0\n"
       "silence_end: 4.0\n",
       std::nullopt,
       {{3.0, 4.0}}},
      {"open start closed at a longer duration",
       "silence_start: 10.0\n",
       12.0,
       {{10.0, 12.0}}},
      {"open start not closed at an equal duration",
       "silence_start: 10.0\n",
       10.0,
       {}},
      {"open start dropped without a duration",
       "silence_start: 10.0\n",
       std::nullopt,
       {}},
      {"log order kept when time goes back",
       "silence_start: 8\nsilence_end: 9\nsilence_start: 1\nsilence_end: 2\n",
       std::nullopt,
       {{8.0, 9.0}, {1.0, 2.0}}},
      {"white space of any kind, or none, after the colon",
       "silence_start:\t\u3000\u00a02\nsilence_end:3\n",
       std::nullopt,
       {{2.0, 3.0}}},
      {"lines split at U+2028 and at a lone VT",
       "silence_start: 1\u2028silence_end: 2\vsilence_start: 3\x0b"
       "silence_end: 4",
       std::nullopt,
       {{1.0, 2.0}, {3.0, 4.0}}},
      {"the number may not run over a line break",
       "silence_start:\n1\nsilence_end: 2\n",
       std::nullopt,
       {}},
      {"the first label without a number does not hide a later one",
       "silence_start: x silence_start: 4\nsilence_end: 5\n",
       std::nullopt,
       {{4.0, 5.0}}},
      {"label inside other text still matches",
       "xsilence_start: 1.25ms\nfoosilence_end: 2.75.5\n",
       std::nullopt,
       {{1.25, 2.75}}},
      {"progress noise between events",
       "size=N/A time=00:00:01.00 bitrate=N/A speed= 512x\n"
       "silence_start: 1\n"
       "size=N/A time=00:00:02.00 bitrate=N/A speed= 512x\n"
       "silence_end: 2\n",
       std::nullopt,
       {{1.0, 2.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_silence_ranges(c.log, c.duration), c.want);
  }
}

TEST(ParseSilenceRanges, LinesThatDoNotMatch) {
  struct Case {
    std::string_view log;
  };
  // A number needs an ASCII digit before any point, and at most one minus sign, with no plus. In
  // the last case the start is read but neither end is, so it stays open.
  const Case cases[] = {
      {"Silence_start: 1\nsilence_end: 2\n"},
      {"silence_start : 1\nsilence_end: 2\n"},
      {"silence_start: .5\nsilence_end: 2\n"},
      {"silence_start: +1\nsilence_end: 2\n"},
      {"silence_start: --1\nsilence_end: 2\n"},
      {"silence_start: \uff11\nsilence_end: 2\n"},  // ASCII digits only
      {"silence_start 1\nsilence_end: 2\n"},
      {"silence_start: 1\nSilence_end: 2\nsilence_end : 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log));
    // No duration is given, since one would close the open start of the last case and produce a
    // range.
    EXPECT_EQ(parse_silence_ranges(c.log, std::nullopt),
              std::vector<TimeRange>{});
  }
}

TEST(ParseSilenceRanges, NumbersBeyondTheDoubleRange) {
  // Three pairs give two ranges. 1e-400 reads as 0 and 1e400 as infinity; -1e400 is raised to 0
  // and its tiny end also reads as 0, so that pair is empty and dropped; 7 runs to infinity.
  const std::vector<TimeRange> got = parse_silence_ranges(
      "silence_start: 1e-400\nsilence_end: 1e400\n"
      "silence_start: -1e400\nsilence_end: 0." +
          std::string(500, '0') + "1\n" +
          "silence_start: 7\nsilence_end: " + std::string(400, '9') + "\n",
      std::nullopt);
  const double inf = std::numeric_limits<double>::infinity();
  // A wrong count ends the test here, before got[0] and got[1] are read.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TimeRange{0.0, inf}));
  // 0.0 and -0.0 compare equal, so the check above cannot tell them apart; the sign has to be
  // tested on its own.
  EXPECT_FALSE(std::signbit(got[0].start));
  EXPECT_EQ(got[1], (TimeRange{7.0, inf}));

  // Subnormal values are read, not flushed to zero.
  EXPECT_EQ(parse_silence_ranges("silence_start: 0\nsilence_end: 4.9e-324\n",
                                 std::nullopt),
            (std::vector<TimeRange>{
                {0.0, std::numeric_limits<double>::denorm_min()}}));
}

TEST(ParseSilenceRanges, SurvivesMalformedText) {
  // Truncated and stray UTF-8 around the labels: no crash, and whatever can
  // be read still is.
  const std::string_view log =
      "silence_start:\xe3\x80\nsilence_start: 1\xc2\nsilence_end:\xe2"
      "\x80\xa8 2\nsilence_end: 3\xff"sv;
  // The bytes E2 80 A8 after the first silence_end are U+2028, a line break, so the 2 stands on a
  // line of its own and is not an end. The start at 1 stays open until 3.
  EXPECT_EQ(parse_silence_ranges(log, std::nullopt),
            (std::vector<TimeRange>{{1.0, 3.0}}));
  // The stray byte ends the number but does not spoil it: the start at 1 is kept and closed at the
  // duration, 2.0.
  EXPECT_EQ(parse_silence_ranges("silence_start: 1\xe2", 2.0),
            (std::vector<TimeRange>{{1.0, 2.0}}));
}

}  // namespace
}  // namespace qs
