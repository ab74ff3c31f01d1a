#include "autotune/speech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace qs {
namespace {

constexpr double kMinSilence = 0.35;
constexpr double kInPadding = 0.12;
constexpr double kOutPadding = 0.22;

// An envelope of kEnvelopeRate values a second from stretches of steady
// levels.
struct Stretch {
  double seconds;
  double db;
};

std::vector<float> envelope(const std::vector<Stretch>& stretches) {
  std::vector<float> power;
  for (const Stretch& s : stretches) {
    const auto n =
        static_cast<std::size_t>(std::lround(s.seconds * kEnvelopeRate));
    power.insert(power.end(), n,
                 static_cast<float>(std::pow(10.0, s.db / 10.0)));
  }
  return power;
}

// Talking for `seconds` at `db`: syllables of 150 ms with gaps of 100 ms
// between them down at `gap_db`, starting and ending on a syllable.
std::vector<Stretch> talk(double seconds, double db, double gap_db) {
  std::vector<Stretch> out;
  for (double t = 0.0; t + 0.15 <= seconds + 1e-9; t += 0.25) {
    if (t > 0.0)
      out.push_back({0.10, gap_db});
    out.push_back({0.15, db});
  }
  return out;
}

std::vector<Stretch> joined(std::vector<std::vector<Stretch>> parts) {
  std::vector<Stretch> out;
  for (auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

SpeechPauses pauses_of(const std::vector<Stretch>& stretches) {
  return find_speech_pauses(envelope(stretches), kMinSilence, kInPadding,
                            kOutPadding);
}

TEST(RunningExtremes, WindowsAreCutAtTheEnds) {
  const std::vector<Level> v = {5, 3, 8, 1, 9, 2, 7};
  EXPECT_EQ(running_minimum(v, 1), (std::vector<Level>{3, 3, 1, 1, 1, 2, 2}));
  EXPECT_EQ(running_maximum(v, 1), (std::vector<Level>{5, 8, 8, 9, 9, 9, 7}));
  EXPECT_EQ(running_minimum(v, 0), v);
  EXPECT_EQ(running_minimum(v, 10), (std::vector<Level>(v.size(), 1.0F)));
  EXPECT_TRUE(running_maximum(std::vector<Level>{}, 3).empty());
}

// The floor is the smoothed level's lowest within a second, and at most
// 6 dB above the lowest within two: it follows noise that rises 20 dB
// within two seconds and a half, and speech between two pauses does not lift
// it.
TEST(TrackLevels, FloorFollowsTheNoiseAndNotTheSpeech) {
  const std::vector<float> power = envelope(joined({{{3.0, -60.0}},
                                                    {{3.0, -40.0}},
                                                    talk(1.4, -20.0, -40.0),
                                                    {{2.0, -40.0}}}));
  const LevelTrack track = track_levels(power);
  ASSERT_EQ(track.floor.size(), power.size());
  const struct {
    double at;
    double floor;
    double top;
  } cases[] = {
      {1.0, -60.0, -40.0},  // the rise is within 3 s, not within 1 s
      {3.5, -60.0, -20.0},  // the rise is less than a second behind
      {4.5, -54.0, -20.0},  // 6 dB up, within two seconds of it
      {5.5, -40.0, -20.0},  // more than two seconds after it
      {6.7, -40.0, -20.0},  // among the syllables: the noise around them
      {9.3, -40.0, -20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const auto k = static_cast<std::size_t>(c.at * kEnvelopeRate);
    EXPECT_NEAR(track.floor[k], c.floor, 0.01);
    EXPECT_NEAR(track.top[k], c.top, 0.5);
  }
  // Each value's own level, and nothing below -120 dB.
  const LevelTrack silent = track_levels(std::vector<float>{0.0F, 1e-3F});
  EXPECT_EQ(silent.raw[0], speech::kLowestDb);
  EXPECT_NEAR(silent.raw[1], -30.0, 1e-4);
}

TEST(FrameThresholds, MarginAboveTheFloorWithinTheSpeechRange) {
  LevelTrack track;
  track.floor = {-60.0, -60.0, -100.0};
  track.top = {-20.0, -50.0, -20.0};
  track.smoothed.resize(3);
  track.raw.resize(3);
  // floor + 6 dB, unless that is more than 28 dB below the speech level.
  EXPECT_EQ(frame_thresholds(track, 6.0),
            (std::vector<Level>{-48.0F, -54.0F, -48.0F}));
}

TEST(QuietRuns, ClicksDoNotBreakARunButShortRunsDoNotCount) {
  // 'q' quiet; 'L' loud, smoothed and on its own; 's' loud only smoothed
  // (a click spread by the smoothing). Runs count from 4 frames; a click has
  // at most 2 frames loud on their own, lasts at most 2 + 2 and has 3 quiet
  // frames on both sides.
  const RunLengths lengths{
      .min_quiet = 4, .click = 2, .spread = 2, .click_room = 3};
  const struct {
    const char* frames;
    std::vector<FrameRun> runs;
  } cases[] = {
      {"qqqqqLLqqqqq", {{0, 12}}},              // a click
      {"qqqqqsLLsqqqqq", {{0, 14}}},            // spread as far as may be
      {"qqqqqLLLqqqqq", {{0, 5}, {8, 13}}},     // loud for too long
      {"qqqqqsLLssqqqqq", {{0, 5}, {10, 15}}},  // spread too far
      {"qqLLqqqqq", {{4, 9}}},                  // too near other sound
      {"LLqqqqqq", {{2, 8}}},                   // no click at the start
      {"qqqqLL", {{0, 4}}},                     // nor at the end
      {"qqqLLLqqq", {}},                        // runs shorter than 4
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    std::vector<Level> levels;
    std::vector<Level> raw;
    for (const char* f = c.frames; *f != '\0'; ++f) {
      levels.push_back(*f == 'q' ? 0.0F : 2.0F);
      raw.push_back(*f == 'L' ? 2.0F : 0.0F);
    }
    const std::vector<Level> thresholds(levels.size(), 1.0F);
    EXPECT_EQ(quiet_runs(levels, raw, thresholds, lengths), c.runs);
  }
}

// A faint sound after quiet and just before speech far louder than it is a
// breath; one not so far below the speech is speech itself. Levels above 1
// are sound.
TEST(QuietRuns, AFaintSoundJustBeforeLoudSpeechIsABreath) {
  const RunLengths lengths{.min_quiet = 4,
                           .click = 0,
                           .spread = 0,
                           .click_room = 3,
                           .breath = 3,
                           .breath_room = 2,
                           .breath_below_db = 20.0F};
  const struct {
    const char* name;
    std::vector<Level> levels;
    std::vector<FrameRun> runs;
  } cases[] = {
      {"a breath 25 dB below", {0, 0, 0, 5, 5, 0, 30, 30, 30}, {{0, 6}}},
      {"a word 15 dB below", {0, 0, 0, 15, 15, 0, 30, 30, 30}, {}},
      {"too long for a breath", {0, 0, 0, 5, 5, 5, 5, 0, 30, 30}, {}},
      {"a breath soon after a word, less than a click's room",
       {30, 0, 0, 5, 5, 0, 30, 30, 30},
       {{1, 6}}},
      {"too little quiet before", {0, 5, 5, 0, 30, 30}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Level> thresholds(c.levels.size(), 1.0F);
    EXPECT_EQ(quiet_runs(c.levels, c.levels, thresholds, lengths), c.runs);
  }
}

// A short sound a little over the threshold and far under the speech level
// is a crowd's murmur and counts as quiet; one nearer the speech, further
// over the threshold, longer or with too little quiet beside it stays sound.
// Levels above 1 are sound.
TEST(QuietRuns, AShortSoundFarUnderTheSpeechIsAMurmur) {
  const RunLengths lengths{.min_quiet = 4,
                           .click = 0,
                           .spread = 0,
                           .click_room = 3,
                           .murmur = 3,
                           .murmur_room = 2,
                           .murmur_below_db = 20.0F,
                           .murmur_over_db = 4.0F,
                           .murmur_range_db = 28.0F};
  const std::vector<Level> murmur = {0, 0, 0, 0, 3, 3, 3, 0, 0, 0, 0};
  const std::vector<FrameRun> apart = {{0, 4}, {7, 11}};
  const struct {
    const char* name;
    std::vector<Level> levels;
    float speech_db;  // the speech level of every frame; NaN: none given
    std::vector<FrameRun> runs;
  } cases[] = {
      {"22 dB under the speech, 2 dB over", murmur, 25.0F, {{0, 11}}},
      {"only 19 dB under the speech", murmur, 22.0F, apart},
      {"5 dB over the threshold",
       {0, 0, 0, 0, 3, 6, 3, 0, 0, 0, 0},
       25.0F,
       apart},
      {"longer than a murmur",
       {0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0},
       25.0F,
       {{0, 4}, {8, 12}}},
      {"one quiet frame before the speech",
       {0, 0, 0, 0, 3, 3, 0, 10, 10},
       25.0F,
       {{0, 4}}},
      // The threshold 29 dB under the speech: the speech range sets it, and
      // the floor lies further down.
      {"over a floor far under the speech", murmur, 30.0F, apart},
      {"no speech levels", murmur, NAN, apart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Level> thresholds(c.levels.size(), 1.0F);
    const std::vector<Level> speech =
        std::isnan(c.speech_db)
            ? std::vector<Level>{}
            : std::vector<Level>(c.levels.size(), c.speech_db);
    EXPECT_EQ(quiet_runs(c.levels, c.levels, thresholds, lengths, speech),
              c.runs);
  }
}

// The margin's choice on the pauses' lengths at every margin of the search.
TEST(ChooseMargin, WhereTheGrowthLevelsOffWithinItsCaps) {
  // The lengths at 3, 3.5, 4, ... dB: growing quickly up to `knee` steps,
  // then by `slope` seconds a step.
  const auto lengths = [](std::size_t knee, double slope) {
    std::vector<double> out(speech::kMarginSteps);
    for (std::size_t k = 0; k < out.size(); ++k) {
      out[k] = k < knee ? 2.0 * static_cast<double>(k)
                        : 2.0 * static_cast<double>(knee) +
                              slope * static_cast<double>(k - knee);
    }
    return out;
  };
  // Doubling a step, but for a slower step at 5 dB: the flattest growth
  // relative to its length is from 4 dB.
  std::vector<double> doubling(speech::kMarginSteps);
  for (std::size_t k = 0; k < doubling.size(); ++k)
    doubling[k] = k == 4 ? 12.0 : std::pow(2.0, static_cast<double>(k));
  const struct {
    const char* name;
    std::vector<double> lengths;
    double minutes;
    double loud_above_db;
    double swings_db;
    double want;
  } cases[] = {
      // Two steps from 7 dB on add 0.2 s to 16 s: within a tenth.
      {"the knee", lengths(8, 0.1), 1.0, 30.0, 5.0, 7.0},
      // 0.3 s a minute more: over twenty minutes even 2 s a step levels
      // off, from the first step whose length is above 0.
      {"a long recording", lengths(8, 1.0), 20.0, 30.0, 0.0, 3.5},
      // Never within a tenth: the flattest relative growth.
      {"never levelling off", doubling, 0.0, 40.0, 0.0, 4.0},
      // At most 2 dB over the swings' margin (never below 3 dB): a knee
      // further up has taken a voice at the noise's level for pause.
      {"a knee far over the swings", lengths(8, 0.1), 1.0, 30.0, 2.0, 5.0},
      {"a knee far over the lowest margin", lengths(8, 0.1), 1.0, 30.0, 0.0,
       5.0},
      {"a knee 1.5 dB over the swings", lengths(8, 0.1), 1.0, 30.0, 4.5, 7.0},
      {"a knee over the swings' cap", lengths(28, 0.1), 1.0, 40.0, 12.0, 12.0},
      {"no pauses at any margin", std::vector<double>(speech::kMarginSteps),
       1.0, 30.0, 0.0, 3.0},
      // 0.4 of the loud frames' height caps the knee, but never below 3 dB.
      {"capped by the loud frames", lengths(8, 0.1), 1.0, 10.0, 0.0, 4.0},
      {"the cap's floor", lengths(8, 0.1), 1.0, 5.0, 0.0, 3.0},
      // Raised 1 dB above the noise's swings, to at most 10 dB.
      {"raised above the swings", lengths(2, 0.1), 1.0, 30.0, 5.2, 6.2},
      {"the swings' cap", lengths(2, 0.1), 1.0, 30.0, 12.0, 10.0},
      {"the swings under the loud cap", lengths(2, 0.1), 1.0, 20.0, 12.0, 8.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(
        choose_margin(c.lengths, c.minutes, c.loud_above_db, c.swings_db),
        c.want);
  }
}

// Each edge moves to where the frame's own level crosses the threshold,
// within half the smoothing (5 frames); two pauses that moved towards each
// other stay apart. 'q' a frame quiet on its own, 'L' one loud on its own.
TEST(RefinedPauses, EdgesMoveToTheOwnLevelsAndNeverOverlap) {
  const double f = 1.0 / kEnvelopeRate;
  const struct {
    const char* name;
    const char* frames;
    std::vector<FrameRun> runs;
    std::vector<TimeRange> want;
  } cases[] = {
      {"out over quiet frames, in over loud ones",
       "LLqqqqqqqqLLLLLLLLLLLLq",
       {{4, 8}, {14, 22}},
       {{2 * f, 10 * f}, {19 * f, 23 * f}}},
      {"no further than half the smoothing",
       "qqqqqqqqqqqqqqqqqqqqLLLL",
       {{7, 12}},
       {{2 * f, 17 * f}}},
      // The sound between them quiet on its own (a click the smoothing
      // spread): the second pause begins where the first one ends.
      {"towards each other",
       "LLLqqqqqqqqqqqqqLLL",
       {{3, 7}, {10, 16}},
       {{3 * f, 12 * f}, {12 * f, 16 * f}}},
      // A pause whose end moves in over loud frames to within the one
      // before it: nothing is left of it.
      {"one swallowed",
       "LqqqqqqqqqLLLLL",
       {{1, 5}, {7, 13}},
       {{1 * f, 10 * f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Level> raw;
    for (const char* frame = c.frames; *frame != '\0'; ++frame)
      raw.push_back(*frame == 'L' ? 2.0F : 0.0F);
    const std::vector<Level> thresholds(raw.size(), 1.0F);
    const std::vector<TimeRange> got = refined_pauses(c.runs, raw, thresholds);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(got[i].start, c.want[i].start, 1e-12);
      EXPECT_NEAR(got[i].end, c.want[i].end, 1e-12);
    }
  }
}

// Where the pauses lie in the tables below: each must be found whole, with
// its edges within 20 ms, and nothing else.
void expect_pauses(const SpeechPauses& found,
                   const std::vector<std::pair<double, double>>& want) {
  ASSERT_TRUE(found.separated);
  ASSERT_EQ(found.pauses.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(found.pauses[i].start, want[i].first, 0.021);
    EXPECT_NEAR(found.pauses[i].end, want[i].second, 0.021);
  }
}

TEST(FindSpeechPauses, PausesOfSpeechOverNoise) {
  const struct {
    const char* name;
    std::vector<Stretch> stretches;
    std::vector<std::pair<double, double>> pauses;
  } cases[] = {
      {"steady noise 30 dB below",
       joined({talk(2.4, -20.0, -45.0),
               {{1.0, -50.0}},
               talk(1.9, -20.0, -45.0),
               {{0.6, -50.0}},
               talk(2.4, -20.0, -45.0)}),
       {{2.4, 3.4}, {5.3, 5.9}}},
      {"a voice that moves 15 dB",
       joined({talk(2.4, -20.0, -45.0),
               {{1.0, -50.0}},
               talk(2.4, -35.0, -46.0),
               {{0.8, -50.0}},
               talk(2.4, -20.0, -45.0),
               {{1.0, -50.0}},
               talk(2.4, -35.0, -46.0)}),
       {{2.4, 3.4}, {5.8, 6.6}, {9.0, 10.0}}},
      {"noise that rises 12 dB in a pause",
       joined({talk(2.4, -20.0, -52.0),
               {{0.6, -60.0}},
               {{0.6, -48.0}},
               talk(2.4, -20.0, -46.0),
               {{1.0, -48.0}},
               talk(2.4, -20.0, -46.0)}),
       {{2.4, 3.6}, {6.0, 7.0}}},
      {"a click inside a pause",
       joined({talk(2.4, -20.0, -45.0),
               {{0.5, -50.0}},
               {{0.03, -20.0}},
               {{0.5, -50.0}},
               talk(2.4, -20.0, -45.0)}),
       {{2.4, 3.43}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_pauses(pauses_of(c.stretches), c.pauses);
  }
}

// Digital silence between the words: a breath or a tail far below the
// speech is still a pause, although it stands high above the floor.
TEST(FindSpeechPauses, QuietSoundFarBelowTheSpeechIsAPause) {
  const SpeechPauses found = pauses_of(joined({talk(2.4, -20.0, -120.0),
                                               {{0.3, -120.0}},
                                               {{0.4, -52.0}},
                                               {{0.3, -120.0}},
                                               talk(2.4, -20.0, -120.0)}));
  expect_pauses(found, {{2.4, 3.4}});
}

// The lines of KeptWordEndings: the ending falls to -64 dB, a held one to
// -70 dB; a frame above -48 dB is sound; the floor's line lies `depth_db`
// under the speech.
struct Lines {
  std::vector<Level> raw;
  std::vector<Level> ending;
  std::vector<Level> held;
  std::vector<Level> sound;
  std::vector<Level> depth;
  explicit Lines(std::vector<Level> levels, Level depth_db = 30.0F)
      : raw(std::move(levels)),
        ending(raw.size(), -64.0F),
        held(raw.size(), -70.0F),
        sound(raw.size(), -48.0F),
        depth(raw.size(), depth_db) {}
  [[nodiscard]] EndingLines spans() const {
    return {.raw = raw,
            .ending = ending,
            .held = held,
            .sound = sound,
            .depth = depth};
  }
};

// Frames of 'L' sound (-20 dB), 'd' a word's decay (-55 dB: below the
// threshold, above the ending's), 'b' a breath (-45 dB: above the
// threshold), 'q' quiet (-120 dB), and a run of 'f' a fall of 0.5 dB a frame
// from -50 dB; the ending may go on for 20 frames
// through dips of 8, a held one that falls to the floor for 60, and the
// shortest pause is 6 frames.
std::vector<Level> frame_levels(const std::string& frames) {
  std::vector<Level> raw;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    switch (frames[k]) {
    case 'L':
      raw.push_back(-20.0F);
      break;
    case 'd':
      raw.push_back(-55.0F);
      break;
    case 'b':
      raw.push_back(-45.0F);
      break;
    case 'f':
      raw.push_back(k > 0 && frames[k - 1] == 'f' ? raw.back() - 0.5F : -50.0F);
      break;
    default:
      raw.push_back(-120.0F);
      break;
    }
  }
  return raw;
}

std::string repeated(char f, std::size_t n) {
  return std::string(n, f);
}

std::vector<TimeRange> in_seconds(
    const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  std::vector<TimeRange> out;
  for (const auto& [first, end] : runs)
    out.push_back({first / 100.0, end / 100.0});
  return out;
}

void expect_frames(
    const std::vector<TimeRange>& got,
    const std::vector<std::pair<std::size_t, std::size_t>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].start, want[i].first / 100.0, 1e-9);
    EXPECT_NEAR(got[i].end, want[i].second / 100.0, 1e-9);
  }
}

TEST(KeptWordEndings, ADecayStaysSpeechUntilItFades) {
  const struct {
    const char* name;
    std::string frames;
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // before
    std::vector<std::pair<std::size_t, std::size_t>> kept;
  } cases[] = {
      {"a decay after the word", "LLLdddqqqqqqqqLL", {{3, 14}}, {{6, 14}}},
      {"a dip within the hold",
       "LLLddqqqqqdqqqqqqqqqqqL",
       {{3, 22}},
       {{11, 22}}},
      {"a dip longer than the hold",
       "LLLdqqqqqqqqqdqqqqqqL",
       {{3, 20}},
       {{4, 20}}},
      {"held past 20 frames, kept to its fall to the floor",
       "LLL" + repeated('d', 24) + "qqqqqqqqL",
       {{3, 35}},
       {{27, 35}}},
      {"held for 50 frames",
       "LLL" + repeated('d', 50) + repeated('q', 10) + "L",
       {{3, 63}},
       {{53, 63}}},
      {"held for longer than 60 frames: at most 20",
       "LLL" + repeated('d', 64) + repeated('q', 10) + "L",
       {{3, 77}},
       {{23, 77}}},
      {"a steady fall without a drop to the floor: at most 20",
       "LLL" + repeated('f', 60) + repeated('q', 10) + "L",
       {{3, 73}},
       {{23, 73}}},
      {"a breath after the decay is no part of it",
       "LLL" + repeated('d', 24) + "bbbbbqqqqqqqqL",
       {{3, 40}},
       {{23, 40}}},
      {"the decay leaves too little", "LLLdddddqqqqqL", {{3, 13}}, {}},
      {"no decay", "LLLqqqqqqqL", {{3, 10}}, {{3, 10}}},
      {"a pause at the start has no word before it",
       "ddqqqqqqL",
       {{0, 8}},
       {{0, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lines(frame_levels(c.frames));
    expect_frames(kept_word_endings(in_seconds(c.runs), lines.spans(), 6),
                  c.kept);
  }
}

// Over near-digital silence (the floor's line 60 dB under the speech), a
// recording whose endings mostly go on falling steadily past 20 frames is
// in a room: none of its pauses keeps an ending. Over noise (30 dB), or
// where most endings stop or fall to the floor, each keeps its own.
TEST(KeptWordEndings, ARoomsTailsAreNoSpeech) {
  const std::string tail = "LLL" + repeated('f', 60) + repeated('q', 10);
  const std::string held = "LLL" + repeated('d', 24) + repeated('q', 46);
  const std::string word = "LLLddd" + repeated('q', 67);
  const struct {
    const char* name;
    std::vector<std::string> endings;  // each 73 frames, its pause at 3
    Level depth_db;
    std::vector<std::size_t> kept_first;  // after each one's start
  } cases[] = {
      {"every ending a tail", {tail, tail, tail}, 60.0F, {0, 0, 0}},
      {"tails and a word, over near-digital silence",
       {tail, word, tail},
       60.0F,
       {0, 0, 0}},
      {"the same tails over noise", {tail, tail, tail}, 30.0F, {20, 20, 20}},
      {"one tail among held endings", {held, tail, held}, 60.0F, {24, 20, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frames;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::vector<std::pair<std::size_t, std::size_t>> want;
    for (std::size_t i = 0; i < c.endings.size(); ++i) {
      const std::size_t at = frames.size();
      frames += c.endings[i];
      runs.push_back({at + 3, at + 73});
      want.push_back({at + 3 + c.kept_first[i], at + 73});
    }
    frames += "LLL";
    const Lines lines(frame_levels(frames), c.depth_db);
    expect_frames(kept_word_endings(in_seconds(runs), lines.spans(), 6), want);
  }
}

// A pause of the shortest length whose first frame straddles its edge (the
// sound stops partway through it) shows one frame fewer; it is kept, with
// that frame.
TEST(KeptWordEndings, AFrameThatStraddlesTheEdgeCountsToTheShortest) {
  const struct {
    const char* name;
    std::vector<Level> raw;
    std::size_t kept_first;  // 0: left out
  } cases[] = {
      {"straddled", {-20, -20, -23, -120, -120, -120, -120, -120, -20}, 2},
      {"a whole frame of sound",
       {-20, -20, -20, -120, -120, -120, -120, -120, -20},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines lines(c.raw);
    const std::vector<TimeRange> pause = {{0.03, 0.08}};
    const std::vector<TimeRange> got =
        kept_word_endings(pause, lines.spans(), 6);
    if (c.kept_first == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1U);
      EXPECT_NEAR(got[0].start, c.kept_first / 100.0, 1e-9);
      EXPECT_NEAR(got[0].end, 0.08, 1e-9);
    }
  }
}

// Under noise whose margin lies within kHiddenBelowDb of the speech level,
// a pause shorter than kHiddenPauseMs may be a word's consonants hidden in
// it and is left out; a longer one, or one whose threshold lies further
// under the speech (its faint sounds stand above it), stays.
TEST(WithoutHiddenSounds, ShortPausesUnderNoiseThatHidesFaintSpeech) {
  const struct {
    const char* name;
    double seconds;
    Level threshold;  // the speech level is -20 dB
    bool kept;
  } cases[] = {
      {"the shortest pause over quiet", 0.35, -50.0F, true},
      {"the shortest pause, 25 dB under the speech", 0.35, -45.0F, true},
      {"at the hidden sounds' reach", 0.35, -42.0F, true},
      {"the shortest pause in noise", 0.35, -35.0F, false},
      {"just short of the length in noise", 0.39, -35.0F, false},
      {"long enough in noise", 0.40, -35.0F, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Level> thresholds(200, c.threshold);
    const std::vector<Level> top(200, -20.0F);
    const std::vector<TimeRange> pause = {{0.5, 0.5 + c.seconds}};
    const std::vector<TimeRange> got =
        without_hidden_sounds(pause, thresholds, top);
    EXPECT_EQ(got.size(), c.kept ? 1U : 0U);
  }
}

// Over digital silence, a word that fades over 0.15 s from 30 to 42 dB
// below the speech, unevenly, stays speech to its end; so does one held for
// 0.45 s at 30 to 34 dB below it that then stops, over a microphone's floor
// 50 dB down. A smooth tail of a room's reverberation, 60 dB in a second,
// that falls into digital silence is no speech once it lies 28 dB under the
// talk, and the rest of the gap is a pause.
TEST(FindSpeechPauses, AFadingOrHeldWordStaysSpeechAndATailIsAPause) {
  const std::vector<Stretch> fade = {{0.03, -50.0}, {0.03, -54.0},
                                     {0.02, -51.0}, {0.03, -57.0},
                                     {0.02, -55.0}, {0.02, -62.0}};
  const SpeechPauses faded = pauses_of(joined({talk(2.4, -20.0, -45.0),
                                               fade,
                                               {{1.0, -120.0}},
                                               talk(2.4, -20.0, -45.0)}));
  expect_pauses(faded, {{2.55, 3.55}});
  std::vector<Stretch> held;
  for (int k = 0; k < 15; ++k) {
    held.push_back({0.02, -50.0});
    held.push_back({0.01, -54.0});
  }
  const SpeechPauses kept = pauses_of(joined({talk(2.4, -20.0, -45.0),
                                              held,
                                              {{1.0, -70.0}},
                                              talk(2.4, -20.0, -45.0)}));
  expect_pauses(kept, {{2.85, 3.85}});
  std::vector<Stretch> tail;
  for (int k = 0; k < 100; ++k)
    tail.push_back({0.01, -20.0 - 0.6 * k});
  const SpeechPauses reverberant = pauses_of(joined({talk(2.4, -20.0, -45.0),
                                                     tail,
                                                     {{0.2, -120.0}},
                                                     talk(2.4, -20.0, -45.0)}));
  ASSERT_TRUE(reverberant.separated);
  ASSERT_EQ(reverberant.pauses.size(), 1U);
  // -28 dB below the talk is 0.47 s into the tail.
  EXPECT_NEAR(reverberant.pauses[0].start, 2.4 + 0.47, 0.021);
  EXPECT_NEAR(reverberant.pauses[0].end, 3.6, 0.021);
}

// Every pause from the shortest kept: 0.35 s of quiet between words is a
// pause, 0.3 s is not, as for the ordinary detection.
TEST(FindSpeechPauses, EveryPauseFromTheShortestIsKept) {
  std::vector<std::vector<Stretch>> parts = {talk(2.4, -20.0, -45.0)};
  std::vector<std::pair<double, double>> want;
  double t = 2.4;
  for (const double gap : {0.30, 0.35, 0.40, 0.45, 0.50, 0.60}) {
    parts.push_back({{gap, -55.0}});
    parts.push_back(talk(1.4, -20.0, -45.0));
    if (gap >= 0.35)
      want.push_back({t, t + gap});
    t += gap + 1.4;
  }
  expect_pauses(pauses_of(joined(parts)), want);
}

// A voice that talks for 2 s in every 40, 20, 13.3, 10 or 8 s (5 to 25 % of
// the recording) over steady noise 40 dB below: its pauses are found.
TEST(FindSpeechPauses, SparseSpeechIsSpeech) {
  for (const double period : {40.0, 20.0, 13.3, 10.0, 8.0}) {
    SCOPED_TRACE(period);
    std::vector<std::vector<Stretch>> parts;
    std::vector<std::pair<double, double>> want;
    double t = 0.0;
    while (t + period <= 80.0 + 1e-9) {
      parts.push_back({{period - 2.4, -60.0}});
      want.push_back({t, t + period - 2.4});
      parts.push_back(talk(2.4, -20.0, -45.0));
      t += period;
    }
    want.front().first = 0.0;
    expect_pauses(pauses_of(joined(parts)), want);
  }
}

TEST(FindSpeechPauses, LevelsThatDoNotSeparateGiveNoPauses) {
  const struct {
    const char* name;
    std::vector<Stretch> stretches;
  } cases[] = {
      {"steady noise", {{10.0, -40.0}}},
      {"digital silence", {{10.0, -120.0}}},
      {"speech 6 dB above the noise",
       joined(
           {talk(4.9, -34.0, -40.0), {{1.0, -40.0}}, talk(4.9, -34.0, -40.0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SpeechPauses found = pauses_of(c.stretches);
    EXPECT_FALSE(found.separated);
    EXPECT_TRUE(found.pauses.empty());
  }
  EXPECT_FALSE(
      find_speech_pauses({}, kMinSilence, kInPadding, kOutPadding).separated);
}

}  // namespace
}  // namespace qs
