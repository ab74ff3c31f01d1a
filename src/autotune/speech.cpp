#include "autotune/speech.h"

// Tested by speech_test.cpp; the figures are speech.h's.

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>

#include "base/quantile.h"

namespace qs {
namespace {

using namespace speech;

constexpr std::size_t kSmoothingFrames = frames(kSmoothingMs);
constexpr std::size_t kFloorRadius = frames(kFloorRadiusMs);
constexpr std::size_t kWideFloorRadius = frames(kWideFloorRadiusMs);
constexpr std::size_t kTopRadius = frames(kTopRadiusMs);
constexpr std::size_t kSwingRadius = frames(kSwingMs) / 2;
// Below any rounding of the sums and products here, far below a frame.
constexpr double kEpsilon = 1e-9;
// Below every level: the peak of no frames.
constexpr Level kBelowEveryLevel = -1000.0F;

double level_db(double power) {
  return power > 0.0 ? std::max(10.0 * std::log10(power), kLowestDb)
                     : kLowestDb;
}

std::vector<Level> running_extreme(
    std::span<const Level> v, std::size_t radius,
    const std::function<bool(Level, Level)>& before) {
  // A deque of indices whose values are in order: the front is the extreme
  // of the window.
  std::vector<Level> out(v.size());
  std::deque<std::size_t> order;
  std::size_t next = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::size_t last = std::min(v.size() - 1, i + radius);
    for (; next <= last; ++next) {
      while (!order.empty() && !before(v[order.back()], v[next]))
        order.pop_back();
      order.push_back(next);
    }
    while (order.front() + radius < i)
      order.pop_front();
    out[i] = v[order.front()];
  }
  return out;
}

double quantile_of(std::vector<Level> values, double q) {
  return values.empty() ? kLowestDb : quantile(std::span<Level>(values), q);
}

// The seconds the paddings leave of the runs, as the document will show
// them.
double padded_length(std::span<const FrameRun> runs, std::size_t frames,
                     double in_padding_sec, double out_padding_sec) {
  double total = 0.0;
  for (const FrameRun& run : runs) {
    double start = static_cast<double>(run.first) / kEnvelopeRate;
    double end = static_cast<double>(run.end) / kEnvelopeRate;
    if (run.first > 0)
      start += out_padding_sec;
    if (run.end < frames)
      end -= in_padding_sec;
    total += std::max(0.0, end - start);
  }
  return total;
}

// Each edge moves, by at most the smoothing's half, to where the frame's own
// level crosses the threshold: out over quiet frames, in over loud ones.
FrameRun refined(FrameRun run, std::span<const Level> raw,
                 std::span<const Level> thresholds) {
  const std::size_t reach = kSmoothingFrames / 2;
  const auto quiet = [&](std::size_t k) { return raw[k] <= thresholds[k]; };
  const FrameRun before = run;
  for (std::size_t n = 0; n < reach && run.first > 0 && quiet(run.first - 1);
       ++n) {
    --run.first;
  }
  if (run.first == before.first) {
    for (std::size_t n = 0;
         n < reach && run.first + 1 < run.end && !quiet(run.first); ++n) {
      ++run.first;
    }
  }
  for (std::size_t n = 0; n < reach && run.end < raw.size() && quiet(run.end);
       ++n) {
    ++run.end;
  }
  if (run.end == before.end) {
    for (std::size_t n = 0;
         n < reach && run.end > run.first + 1 && !quiet(run.end - 1); ++n) {
      --run.end;
    }
  }
  return run;
}

// The runs of equal frames, quiet and loud in turn.
std::vector<FrameRun> runs_of(const std::vector<bool>& quiet) {
  std::vector<FrameRun> runs;
  for (std::size_t k = 0; k < quiet.size();) {
    std::size_t end = k;
    while (end < quiet.size() && quiet[end] == quiet[k])
      ++end;
    runs.push_back({k, end});
    k = end;
  }
  return runs;
}

// Where a loud run may count as quiet: at most `longest` frames, after
// `room_before` quiet frames and, when `room_after` is given, before that
// many more.
struct LoudRunRoom {
  std::size_t longest = 0;
  std::size_t room_before = 0;
  std::optional<std::size_t> room_after;
};

// Each loud run of `runs` (quiet and loud in turn, their lengths as they
// were before any turned quiet) that has its room and that `is_quiet`
// takes turns quiet.
void turn_quiet(std::vector<bool>& quiet, std::span<const FrameRun> runs,
                const LoudRunRoom& room,
                const std::function<bool(const FrameRun&)>& is_quiet) {
  const auto length = [](const FrameRun& run) { return run.end - run.first; };
  for (std::size_t r = 1; r < runs.size(); ++r) {
    const FrameRun& run = runs[r];
    const bool room_after =
        !room.room_after ||
        (r + 1 < runs.size() && length(runs[r + 1]) >= *room.room_after);
    if (quiet[run.first] || length(run) > room.longest ||
        length(runs[r - 1]) < room.room_before || !room_after ||
        !is_quiet(run)) {
      continue;
    }
    std::fill(quiet.begin() + static_cast<std::ptrdiff_t>(run.first),
              quiet.begin() + static_cast<std::ptrdiff_t>(run.end), true);
  }
}

// The highest of levels[first, end), or kBelowEveryLevel for none.
Level peak_of(std::span<const Level> levels, std::size_t first,
              std::size_t end) {
  Level peak = kBelowEveryLevel;
  for (std::size_t j = first; j < end; ++j)
    peak = std::max(peak, levels[j]);
  return peak;
}

}  // namespace

std::vector<Level> running_minimum(std::span<const Level> v,
                                   std::size_t radius) {
  return running_extreme(v, radius, std::less<>());
}

std::vector<Level> running_maximum(std::span<const Level> v,
                                   std::size_t radius) {
  return running_extreme(v, radius, std::greater<>());
}

LevelTrack track_levels(std::span<const float> power) {
  LevelTrack track;
  const std::size_t n = power.size();
  track.raw.resize(n);
  track.smoothed.resize(n);
  std::vector<double> clean(n);
  for (std::size_t k = 0; k < n; ++k) {
    clean[k] = std::max(0.0, static_cast<double>(power[k]));
    track.raw[k] = static_cast<Level>(level_db(clean[k]));
  }
  // Each average is summed on its own: a running sum over hours of audio
  // would lose the quiet frames to rounding.
  const std::size_t half = kSmoothingFrames / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = k >= half ? k - half : 0;
    const std::size_t to = std::min(n, k + half + 1);
    double sum = 0.0;
    for (std::size_t j = from; j < to; ++j)
      sum += clean[j];
    track.smoothed[k] =
        static_cast<Level>(level_db(sum / static_cast<double>(to - from)));
  }
  track.floor = running_minimum(track.smoothed, kFloorRadius);
  const std::vector<Level> wide =
      running_minimum(track.smoothed, kWideFloorRadius);
  for (std::size_t k = 0; k < n; ++k) {
    track.floor[k] = std::min(track.floor[k],
                              static_cast<Level>(wide[k] + kWideFloorRiseDb));
  }
  track.top = running_maximum(track.smoothed, kTopRadius);
  return track;
}

std::vector<Level> frame_thresholds(const LevelTrack& track, double margin_db,
                                    double range_db) {
  std::vector<Level> thresholds(track.smoothed.size());
  for (std::size_t k = 0; k < thresholds.size(); ++k) {
    thresholds[k] = static_cast<Level>(
        std::max(track.floor[k] + margin_db, track.top[k] - range_db));
  }
  return thresholds;
}

std::vector<FrameRun> quiet_runs(std::span<const Level> levels,
                                 std::span<const Level> raw,
                                 std::span<const Level> thresholds,
                                 const RunLengths& lengths,
                                 std::span<const Level> speech_levels) {
  const std::size_t n = levels.size();
  std::vector<bool> quiet(n);
  for (std::size_t k = 0; k < n; ++k)
    quiet[k] = levels[k] <= thresholds[k];
  // The runs as they are, then the clicks, breaths and murmurs among the
  // loud ones turned quiet.
  const std::vector<FrameRun> runs = runs_of(quiet);
  turn_quiet(quiet, runs,
             {.longest = lengths.click + lengths.spread,
              .room_before = lengths.click_room,
              .room_after = lengths.click_room},
             [&](const FrameRun& run) {
               std::size_t loud = 0;
               for (std::size_t j = run.first; j < run.end; ++j)
                 loud += raw[j] > thresholds[j] ? 1 : 0;
               return loud <= lengths.click;
             });
  if (lengths.breath > 0) {
    turn_quiet(
        quiet, runs,
        {.longest = lengths.breath,
         .room_before = lengths.breath_room,
         .room_after = std::nullopt},
        [&](const FrameRun& run) {
          const std::size_t after = std::min(n, run.end + lengths.breath);
          return peak_of(levels, run.first, run.end) <=
                 peak_of(levels, run.end, after) - lengths.breath_below_db;
        });
  }
  if (lengths.murmur > 0 && !speech_levels.empty()) {
    turn_quiet(
        quiet, runs,
        {.longest = lengths.murmur,
         .room_before = lengths.murmur_room,
         .room_after = lengths.murmur_room},
        [&](const FrameRun& run) {
          for (std::size_t j = run.first; j < run.end; ++j) {
            if (levels[j] > speech_levels[j] - lengths.murmur_below_db ||
                levels[j] > thresholds[j] + lengths.murmur_over_db ||
                thresholds[j] <= speech_levels[j] - lengths.murmur_range_db) {
              return false;
            }
          }
          return true;
        });
  }
  std::vector<FrameRun> out;
  for (const FrameRun& run : runs_of(quiet)) {
    if (quiet[run.first] && run.end - run.first >= lengths.min_quiet)
      out.push_back(run);
  }
  return out;
}

double choose_margin(std::span<const double> lengths, double minutes,
                     double loud_above_db, double swings_db) {
  std::optional<std::size_t> pick;
  std::size_t flattest = 0;
  double flattest_growth = INFINITY;
  for (std::size_t k = 0; k + kGrowthSteps < lengths.size(); ++k) {
    const double growth = lengths[k + kGrowthSteps] - lengths[k];
    if (!pick && lengths[k] > 0.0 &&
        growth <= kGrowthShare * lengths[k] + kGrowthSecPerMinute * minutes) {
      pick = k;
    }
    const double relative = growth / std::max(lengths[k], kEpsilon);
    if (relative < flattest_growth) {
      flattest_growth = relative;
      flattest = k;
    }
  }
  const double highest =
      std::max(kLowestMarginDb, kMarginShareOfLoud * loud_above_db);
  const double swing =
      std::min({swings_db + kSwingMarginDb, kHighestSwingMarginDb, highest});
  const double grown =
      std::min({margin_at(pick.value_or(flattest)), highest,
                std::max(kLowestMarginDb, swing) + kMostOverSwingsDb});
  return std::max(grown, swing);
}

std::vector<TimeRange> refined_pauses(std::span<const FrameRun> runs,
                                      std::span<const Level> raw,
                                      std::span<const Level> thresholds) {
  std::vector<TimeRange> pauses;
  std::size_t previous_end = 0;
  for (const FrameRun& run : runs) {
    FrameRun edges = refined(run, raw, thresholds);
    edges.first = std::max(edges.first, previous_end);
    if (edges.first >= edges.end)
      continue;
    previous_end = edges.end;
    pauses.push_back({static_cast<double>(edges.first) / kEnvelopeRate,
                      static_cast<double>(edges.end) / kEnvelopeRate});
  }
  return pauses;
}

std::vector<Level> ending_thresholds(const LevelTrack& track, double margin_db,
                                     double range_db) {
  return frame_thresholds(track, margin_db + kEndingAboveFloorDb, range_db);
}

namespace {

// The frame that begins at `seconds`, a pause edge on the envelope's grid.
std::size_t frame_at(double seconds) {
  return static_cast<std::size_t>(std::lround(seconds * kEnvelopeRate));
}

// How a pause's first frames end the sound before it.
struct Ending {
  std::size_t end = 0;  // the first frame of the pause
  bool steady = false;  // a decay beyond kEndingMs without a fall: a tail?
};

// The mean level of frames [first, end), by their power.
double mean_level(std::span<const Level> raw, std::size_t first,
                  std::size_t end) {
  double sum = 0.0;
  for (std::size_t k = first; k < end; ++k)
    sum += std::pow(10.0, raw[k] / 10.0);
  return level_db(sum / static_cast<double>(end - first));
}

// The ending of the sound before the pause [first, end).
Ending ending_of(std::size_t first, std::size_t end, const EndingLines& lines) {
  const std::size_t hold = frames(kEndingHoldMs);
  const std::size_t longest = frames(kEndingMs);
  const std::size_t drop = frames(kEndingDropMs);
  const std::size_t n = lines.raw.size();
  // The ending goes on while its level stays above `line`, through at most
  // `hold` frames below it, for at most `most` frames; a held one stops
  // before a frame loud enough to be sound of its own.
  bool rose = false;
  const auto ending_end = [&](std::span<const Level> line, std::size_t most,
                              bool held) {
    const std::size_t limit = std::min({end, first + most, n});
    std::size_t sound_end = first;
    for (std::size_t k = first; k < limit && k < sound_end + hold + 1; ++k) {
      if (held && k >= first + longest && lines.raw[k] > lines.sound[k]) {
        rose = true;
        break;
      }
      if (lines.raw[k] > line[k])
        sound_end = k + 1;
    }
    return sound_end;
  };
  const std::size_t capped = ending_end(lines.ending, longest, false);
  const std::size_t far = ending_end(lines.held, frames(kHeldEndingMs), true);
  const bool fell = far > capped && far >= first + drop && far + drop <= n &&
                    mean_level(lines.raw, far - drop, far) -
                            mean_level(lines.raw, far, far + drop) >=
                        kEndingDropDb;
  if (fell && capped >= std::min(end, first + longest))
    return {.end = far};
  return {.end = capped, .steady = far >= first + longest && !rose && !fell};
}

}  // namespace

std::vector<TimeRange> kept_word_endings(std::span<const TimeRange> pauses,
                                         const EndingLines& lines,
                                         std::size_t min_frames) {
  const std::span<const Level> raw = lines.raw;
  struct Edges {
    std::size_t first = 0;
    std::size_t end = 0;
    Ending ending;
  };
  std::vector<Edges> edges;
  std::size_t deep_endings = 0;
  std::size_t steady_endings = 0;
  for (const TimeRange& pause : pauses) {
    Edges e;
    e.first = frame_at(pause.start);
    e.end = frame_at(pause.end);
    e.ending.end = e.first;
    if (e.first > 0 && e.first < e.end && e.first < raw.size()) {
      e.ending = ending_of(e.first, e.end, lines);
      if (lines.depth[e.first] >= kRoomDepthDb) {
        ++deep_endings;
        steady_endings += e.ending.steady ? 1 : 0;
      }
    }
    edges.push_back(e);
  }
  // A room: its tails are no speech, and the pauses begin where the
  // threshold is crossed.
  const bool reverberant =
      deep_endings > 0 && static_cast<double>(steady_endings) >=
                              kRoomShare * static_cast<double>(deep_endings);
  std::vector<TimeRange> kept;
  std::size_t previous_end = 0;
  for (const Edges& e : edges) {
    std::size_t first = reverberant ? e.first : e.ending.end;
    const std::size_t end = e.end;
    // The envelope's frames straddle a pause's edges: one that shows a
    // frame short of the shortest, after a frame that falls partway from
    // the sound into it, is that frame longer.
    if (end + 1 == first + min_frames && first >= previous_end + 2 &&
        raw[first - 1] <= raw[first - 2] - kPartialFrameDb) {
      --first;
    }
    if (end >= first + std::max<std::size_t>(min_frames, 1)) {
      previous_end = end;
      kept.push_back({static_cast<double>(first) / kEnvelopeRate,
                      static_cast<double>(end) / kEnvelopeRate});
    }
  }
  return kept;
}

std::vector<TimeRange> without_hidden_sounds(std::span<const TimeRange> pauses,
                                             std::span<const Level> thresholds,
                                             std::span<const Level> top) {
  const std::size_t longest_hidden = frames(kHiddenPauseMs);
  std::vector<TimeRange> kept;
  for (const TimeRange& pause : pauses) {
    const std::size_t first = frame_at(pause.start);
    const std::size_t end = std::min(thresholds.size(), frame_at(pause.end));
    bool hidden = false;
    if (end < first + longest_hidden) {
      for (std::size_t k = first; k < end && !hidden; ++k)
        hidden = thresholds[k] > top[k] - kHiddenBelowDb;
    }
    if (!hidden)
      kept.push_back(pause);
  }
  return kept;
}

namespace {

// Where the loud frames lie: the quantile taken for them and how far they
// stand above the floor. Speech that fills a small share of the recording
// has for its loud frames the few that stand far above the floor, while
// most frames lie on it.
struct LoudFrames {
  double quantile = 0.0;
  double above_db = 0.0;
};

LoudFrames loud_frames(const std::vector<Level>& above) {
  const LoudFrames usual{.quantile = kLoudQuantile,
                         .above_db = quantile_of(above, kLoudQuantile)};
  if (usual.above_db >= kLeastSeparationDb)
    return usual;
  const double sparse = quantile_of(above, kSparseLoudQuantile);
  if (sparse >= kSparseSeparationDb &&
      quantile_of(above, kMedian) <= kSparseQuietDb) {
    return {.quantile = kSparseLoudQuantile, .above_db = sparse};
  }
  return usual;
}

// The lengths of the runs that count, at a shortest pause of `min_frames`.
RunLengths decision_lengths(std::size_t min_frames) {
  // The smoothing shortens a pause by its length less one frame, and a
  // frame that straddles an edge by one more; the edges regain them, and
  // the pause's length is checked on them (kept_word_endings).
  const std::size_t shortest =
      min_frames > kSmoothingFrames ? min_frames - kSmoothingFrames : 1;
  return {.min_quiet = std::max<std::size_t>(shortest, 1),
          .click = frames(kClickMs),
          .spread = kSmoothingFrames - 1,
          .click_room = frames(kClickRoomMs),
          .breath = frames(kBreathMs),
          .breath_room = frames(kBreathRoomMs),
          .breath_below_db = kBreathBelowDb,
          .murmur = frames(kMurmurMs),
          .murmur_room = frames(kMurmurRoomMs),
          .murmur_below_db = kMurmurBelowDb,
          .murmur_over_db = kMurmurOverDb,
          .murmur_range_db = static_cast<float>(kSpeechRangeDb)};
}

// The lines a word's ending is measured against, at the chosen margin.
struct EndingTracks {
  std::span<const Level> raw;
  std::span<const Level> sound;
  std::vector<Level> ending;
  std::vector<Level> held;
  std::vector<Level> depth;
  [[nodiscard]] EndingLines lines() const {
    return {.raw = raw,
            .ending = ending,
            .held = held,
            .sound = sound,
            .depth = depth};
  }
};

EndingTracks lines_of(const LevelTrack& track,
                      std::span<const Level> thresholds, double margin_db) {
  EndingTracks out{
      .raw = track.raw,
      .sound = thresholds,
      .ending = ending_thresholds(track, margin_db),
      .held = ending_thresholds(track, margin_db, kHeldEndingRangeDb),
      .depth = std::vector<Level>(track.top.size())};
  for (std::size_t k = 0; k < out.depth.size(); ++k) {
    out.depth[k] = static_cast<Level>(
        track.top[k] - (track.floor[k] + margin_db + kEndingAboveFloorDb));
  }
  return out;
}

}  // namespace

SpeechPauses find_speech_pauses(std::span<const float> power,
                                double min_silence_sec, double in_padding_sec,
                                double out_padding_sec) {
  SpeechPauses result;
  if (power.empty())
    return result;
  const LevelTrack track = track_levels(power);
  const std::size_t n = power.size();
  std::vector<Level> above(n);
  for (std::size_t k = 0; k < n; ++k)
    above[k] = track.smoothed[k] - track.floor[k];
  const auto [loud_quantile, loud_above] = loud_frames(above);
  result.floor_db = quantile_of(track.floor, kMedian);
  result.speech_db = quantile_of(track.smoothed, loud_quantile);
  result.separated = loud_above >= kLeastSeparationDb;
  if (!result.separated)
    return result;

  const auto min_frames = static_cast<std::size_t>(
      std::ceil(min_silence_sec * kEnvelopeRate - kEpsilon));
  const RunLengths run_lengths = decision_lengths(min_frames);
  const auto runs_with = [&](std::span<const Level> thresholds) {
    return quiet_runs(track.smoothed, track.raw, thresholds, run_lengths,
                      track.top);
  };
  std::vector<double> lengths(kMarginSteps);
  for (std::size_t k = 0; k < kMarginSteps; ++k) {
    lengths[k] = padded_length(runs_with(frame_thresholds(track, margin_at(k))),
                               n, in_padding_sec, out_padding_sec);
  }
  const double minutes = static_cast<double>(n) / kEnvelopeRate / 60.0;
  const double swings =
      quantile_of(running_maximum(above, kSwingRadius), kSwingQuantile);
  result.margin_db = choose_margin(lengths, minutes, loud_above, swings);
  const std::vector<Level> thresholds =
      frame_thresholds(track, result.margin_db);
  result.threshold_db = quantile_of(thresholds, kMedian);
  const EndingTracks endings = lines_of(track, thresholds, result.margin_db);
  result.pauses = without_hidden_sounds(
      kept_word_endings(
          refined_pauses(runs_with(thresholds), track.raw, thresholds),
          endings.lines(), min_frames),
      thresholds, track.top);
  return result;
}

}  // namespace qs
