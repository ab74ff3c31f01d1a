/*
 * Pins how raw silence events become the final silent ranges: padding trims both ends of an event,
 * near ones merge, and with a total duration the speech between them is worked out, short speech
 * dropped and the rest turned back into silence. Times are in seconds, settings in milliseconds.
 * One table runs the whole path through refine, smaller tests call single steps directly, and a
 * random run checks only order and disjointness through violation. The tables compare exactly, so
 * wanted values must be what the double arithmetic yields.
 */
#include "refine/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qs {

// Found by argument lookup, so failures show the ranges in full precision.
void PrintTo(const TimeRange& r, std::ostream* os) {
  const auto old = os->precision(17);
  *os << "(" << r.start << ", " << r.end << ")";
  // The stream goes on to print the rest of the message, so its precision is put back.
  os->precision(old);
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::string describe(const std::vector<TimeRange>& ranges) {
  return testing::PrintToString(ranges);
}

using Ranges = std::vector<TimeRange>;

// Milliseconds as the request gives them; total in seconds.
struct Settings {
  double out_ms = 0.0;
  double in_ms = 0.0;
  double gap_ms = 0.0;
  double keep_ms = 0.0;
  // No value means the length is not known, which differs from 0.0: silences 1.0 to 2.0 and 3.0 to
  // 4.0 both come back with no total, but a total of 0.0 keeps only the first.
  std::optional<double> total = std::nullopt;
};

std::vector<TimeRange> refine(const std::vector<TimeRange>& events,
                              const Settings& s) {
  return refine_silences(events, s.out_ms, s.in_ms, s.gap_ms, s.keep_ms,
                         s.total);
}

TEST(RefineSilences, ShapesEventsIntoSilentRanges) {
  struct Case {
    const char* name;
    std::vector<TimeRange> events;
    Settings settings;
    std::vector<TimeRange> want;
  };
  // Worked through: an event from 0.0 to 2.0, padded by 220 and 120 ms, becomes 0.22 to 1.88; the
  // 0.22 s of speech before it falls under a minimum of 300 ms, so the silence starts at 0.0
  // again. With a total of 10.0, an event from 8.0 to 12.0 stays whole if speech from 12.0 to 13.0
  // follows, since that speech ends it; once a minimum of 2000 ms drops that speech, the silence
  // runs from 8.0 to the total.
  const Case cases[] = {
      // Padding at both ends of the file.
      {"silence at the start, padded",
       {{0.0, 2.0}},
       {.out_ms = 220, .in_ms = 120, .total = 10.0},
       {{0.22, 1.88}}},
      {"short opening speech left by the padding is absorbed",
       {{0.0, 2.0}},
       {.out_ms = 220, .in_ms = 120, .keep_ms = 300, .total = 10.0},
       {{0.0, 1.88}}},
      {"silence at the end, padded",
       {{8.0, 10.0}},
       {.in_ms = 120, .total = 10.0},
       {{8.0, 9.88}}},
      {"short closing speech left by the padding is absorbed",
       {{8.0, 10.0}},
       {.in_ms = 120, .keep_ms = 300, .total = 10.0},
       {{8.0, 10.0}}},
      {"silence from 0.0 leaves no speech before it",
       {{0.0, 3.0}},
       {.total = 10.0},
       {{0.0, 3.0}}},
      {"padding that leaves nothing drops the event",
       {{5.0, 5.375}, {5.0, 5.5}},
       {.out_ms = 250, .in_ms = 125},
       {{5.25, 5.375}}},
      {"event ending before it starts is dropped",
       {{3.0, 2.0}, {4.0, 4.0}},
       {.total = 10.0},
       {}},

      // Short speech between silences: minimum inclusive, gap inclusive.
      {"speech below the minimum joins its neighbours",
       {{1.0, 2.0}, {2.25, 4.0}},
       {.keep_ms = 300, .total = 10.0},
       {{1.0, 4.0}}},
      {"speech exactly the minimum stays",
       {{1.0, 2.0}, {2.25, 4.0}},
       {.keep_ms = 250, .total = 10.0},
       {{1.0, 2.0}, {2.25, 4.0}}},
      {"gap exactly the merge gap merges",
       {{1.0, 2.0}, {2.25, 4.0}},
       {.gap_ms = 250, .total = 10.0},
       {{1.0, 4.0}}},
      {"1.3 - 1.2 lies above 0.1 in doubles",
       {{0.5, 1.2}, {1.3, 2.0}},
       {.gap_ms = 100},
       {{0.5, 1.2}, {1.3, 2.0}}},
      {"101 ms bridges it",
       {{0.5, 1.2}, {1.3, 2.0}},
       {.gap_ms = 101},
       {{0.5, 2.0}}},
      {"the gap is milliseconds divided by 1000.0",
       {{0.0, 0.003}, {0.012, 0.02}},
       {.gap_ms = 9},
       {{0.0, 0.003}, {0.012, 0.02}}},
      {"overlapping events out of order",
       {{2.8, 4.0}, {1.0, 3.0}, {2.0, 2.5}},
       {},
       {{1.0, 4.0}}},
      {"touching events merge with no gap",
       {{3.0, 4.0}, {1.0, 3.0}},
       {},
       {{1.0, 4.0}}},

      // Events beyond the total duration.
      {"silence past the end is cut at the total",
       {{8.0, 15.0}},
       {.total = 10.0},
       {{8.0, 10.0}}},
      {"silence starting past the end vanishes",
       {{12.0, 15.0}},
       {.total = 10.0},
       {}},
      {"silence followed by speech stays whole past the end",
       {{8.0, 12.0}, {13.0, 15.0}},
       {.total = 10.0},
       {{8.0, 12.0}}},
      {"with that speech dropped it is cut at the total",
       {{8.0, 12.0}, {13.0, 15.0}},
       {.keep_ms = 2000, .total = 10.0},
       {{8.0, 10.0}}},

      // No total duration: only padding and merge, sorted, nothing closed.
      {"no total: minimum has no effect and nothing is cut",
       {{8.0, 15.0}, {1.0, 2.0}, {2.1, 3.0}},
       {.keep_ms = 5000},
       {{1.0, 2.0}, {2.1, 3.0}, {8.0, 15.0}}},
      {"no total and no events", {}, {.keep_ms = 300}, {}},

      // Nothing but speech, or no speech surviving.
      {"no events", {}, {.total = 10.0}, {}},
      {"whole file shorter than the minimum",
       {},
       {.keep_ms = 300, .total = 0.2},
       {{0.0, 0.2}}},
      {"all speech short",
       {{0.5, 9.8}},
       {.keep_ms = 1000, .total = 10.0},
       {{0.0, 10.0}}},

      // Totals of 0, below 0 and not finite never close the timeline.
      {"total 0", {{1.0, 2.0}, {3.0, 4.0}}, {.total = 0.0}, {{1.0, 2.0}}},
      {"negative total", {{1.0, 2.0}}, {.total = -5.0}, {}},
      {"total nan", {{1.0, 2.0}, {3.0, 4.0}}, {.total = kNan}, {{1.0, 2.0}}},
      {"total nan, no speech surviving",
       {{1.0, 2.0}, {3.0, 4.0}},
       {.keep_ms = 1500, .total = kNan},
       {}},
      {"total 0, no speech surviving", {}, {.keep_ms = 300, .total = 0.0}, {}},
      {"total -inf", {{1.0, 2.0}, {3.0, 4.0}}, {.total = -kInf}, {{1.0, 2.0}}},
      {"total inf: the endless speech after the last silence stays",
       {{1.0, 2.0}},
       {.total = kInf},
       {{1.0, 2.0}}},
      {"total inf, opening speech dropped",
       {{1.0, 2.0}},
       {.keep_ms = 1500, .total = kInf},
       {{0.0, 2.0}}},
      {"total inf, infinite minimum keeps only endless speech",
       {{1.0, 2.0}},
       {.keep_ms = kInf, .total = kInf},
       {{0.0, 2.0}}},
      {"total inf and no events", {}, {.total = kInf}, {}},

      // Infinite settings.
      {"infinite gap merges everything",
       {{5.0, 6.0}, {1.0, 2.0}, {10.0, 11.0}},
       {.gap_ms = kInf},
       {{1.0, 11.0}}},
      {"infinite out padding drops every event",
       {{1.0, 2.0}, {0.0, 100.0}},
       {.out_ms = kInf, .total = 10.0},
       {}},
      {"infinite in padding drops every event",
       {{1.0, 2.0}, {0.0, 100.0}},
       {.in_ms = kInf},
       {}},
      {"infinite minimum drops all finite speech",
       {{1.0, 2.0}, {3.0, 4.0}},
       {.keep_ms = kInf, .total = 10.0},
       {{0.0, 10.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refine(c.events, c.settings), c.want);
  }
}

TEST(RefineSteps, InversionCursorNeverMovesBack) {
  // A silence nested in an earlier, longer one must not reopen speech.
  const std::vector<TimeRange> silences = {{1.0, 5.0}, {2.0, 3.0}, {6.0, 7.0}};
  // After 1.0 to 5.0 the cursor stands at 5.0, and the nested 2.0 to 3.0 must leave it there; set
  // back to 3.0, it would give speech from 3.0 to 6.0.
  EXPECT_EQ(invert_to_speech(silences, 10.0),
            Ranges({{0.0, 1.0}, {5.0, 6.0}, {7.0, 10.0}}));
  // Without a total the speech after 7.0 has no known end, so it is left out.
  EXPECT_EQ(invert_to_speech(silences, std::nullopt),
            Ranges({{0.0, 1.0}, {5.0, 6.0}}));
  EXPECT_EQ(invert_to_silence(silences, 10.0),
            Ranges({{0.0, 1.0}, {5.0, 6.0}, {7.0, 10.0}}));
}

TEST(RefineSteps, MergeSortsByStartAlone) {
  // The later of the two equal starts lies inside the first and must not
  // shorten it.
  const std::vector<TimeRange> silences = {{4.0, 5.0}, {1.0, 3.0}, {1.0, 2.0}};
  EXPECT_EQ(merge_by_gap(silences, 0.0), Ranges({{1.0, 3.0}, {4.0, 5.0}}));
  // From 3.0 to 4.0 is a gap of exactly 1.0, which still merges. Had the equal start cut the first
  // range to 2.0, the gap would be 2.0 and the ranges would stay apart.
  EXPECT_EQ(merge_by_gap(silences, 1.0), Ranges({{1.0, 5.0}}));
}

TEST(RefineSteps, FilterKeepsEverythingForMinimumZeroOrLess) {
  const std::vector<TimeRange> speech = {{0.0, 0.1}, {1.0, 1.0}, {2.0, 5.0}};
  EXPECT_EQ(filter_short_speech(speech, 0.0), speech);
  EXPECT_EQ(filter_short_speech(speech, -1.0), speech);
  // The empty range at 1.0 passes only when the filter is off; a range of exactly 0.1 meets the
  // minimum and stays.
  EXPECT_EQ(filter_short_speech(speech, 0.1), Ranges({{0.0, 0.1}, {2.0, 5.0}}));
}

// What every result must satisfy, or an empty text.
std::string violation(const std::vector<TimeRange>& ranges, bool has_total) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const TimeRange& r = ranges[i];
    // Written as a negated comparison so that a NaN bound counts as a violation too.
    if (!(r.end > r.start))
      return "range " + std::to_string(i) + " is empty";
    if (i > 0 && !(r.start > ranges[i - 1].end)) {
      return "range " + std::to_string(i) +
             " does not start after the one before";
    }
    // Without a total an event from before 0.0 can keep its start, so this is asked only when the
    // timeline is rebuilt from 0.0.
    if (has_total && !(r.start >= 0.0)) {
      return "range " + std::to_string(i) + " starts before 0.0";
    }
  }
  return "";
}

TEST(RefineSilences, RandomEventListsGiveOrderedDisjointRanges) {
  // A fixed seed repeats the same lists from run to run with one standard library, so a failing
  // list number can be found again.
  std::mt19937 gen(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Coarse values on a quarter-second grid make touching and equal starts
  // common; fine ones exercise rounding.
  auto time_value = [&](double lo, double hi) {
    const double v = lo + (hi - lo) * unit(gen);
    // A second draw sends about half the values to the grid: 3.3 becomes 13.2, then 13, then 3.25.
    return unit(gen) < 0.5 ? std::round(v * 4.0) / 4.0 : v;
  };
  // Roughly three in ten settings are 0, one in twenty is infinite and the rest are whole
  // milliseconds up to 1500.
  auto setting_ms = [&] {
    const double pick = unit(gen);
    if (pick < 0.3)
      return 0.0;
    if (pick < 0.35)
      return kInf;
    return std::round(unit(gen) * 1500.0);
  };
  // About half the draws are unusual: no total, 0.0, NaN, infinite or negative. The others can
  // fall before the latest events, which may reach 29.0, so silence past the end comes up too.
  auto total = [&]() -> std::optional<double> {
    const double pick = unit(gen);
    if (pick < 0.3)
      return std::nullopt;
    if (pick < 0.35)
      return 0.0;
    if (pick < 0.4)
      return kNan;
    if (pick < 0.45)
      return kInf;
    if (pick < 0.5)
      return -time_value(0.0, 5.0);
    return time_value(0.0, 30.0);
  };

  for (int n = 0; n < 5000; ++n) {
    std::vector<TimeRange> events(gen() % 12);
    for (TimeRange& e : events) {
      e.start = time_value(-1.0, 25.0);
      // The length may be negative, so some events end before they start and have to be dropped.
      e.end = e.start + time_value(-0.5, 4.0);
    }
    const Settings s = {.out_ms = setting_ms(),
                        .in_ms = setting_ms(),
                        .gap_ms = setting_ms(),
                        .keep_ms = setting_ms(),
                        .total = total()};
    const std::vector<TimeRange> got = refine(events, s);
    // A total of 0, NaN or infinity counts as given here, so no range may start below 0.0 for
    // those either.
    const std::string problem = violation(got, s.total.has_value());
    if (!problem.empty()) {
      std::ostringstream input;
      input.precision(17);
      input << "list " << n << ": events " << describe(events) << " out "
            << s.out_ms << " in " << s.in_ms << " gap " << s.gap_ms << " keep "
            << s.keep_ms << " total "
            << (s.total ? std::to_string(*s.total) : "none") << " -> "
            << describe(got);
      ADD_FAILURE() << problem << "\n" << input.str();
      break;
    }
  }
}

}  // namespace
}  // namespace qs
