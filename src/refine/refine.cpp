#include "refine/refine.h"

// Tested by refine_test.cpp.
//
// Five passes over plain lists, each giving a new list. Every comparison is a
// plain double comparison, so not-a-number compares false and infinities take
// part like any other value: an infinite padding drops every event, an
// infinite gap merges everything, a total that is not-a-number or not above
// the cursor adds no closing range. Only the merge sorts; everything after it
// relies on its order, and both inversions walk a cursor that never moves
// back, so nested or overlapping input cannot make a range run backwards.

#include <algorithm>

namespace qs {

std::vector<TimeRange> apply_padding(const std::vector<TimeRange>& silences,
                                     double out_pad_sec, double in_pad_sec) {
  std::vector<TimeRange> padded;
  padded.reserve(silences.size());
  for (const TimeRange& silence : silences) {
    const double s = silence.start + out_pad_sec;
    const double e = silence.end - in_pad_sec;
    if (e > s)
      padded.push_back({s, e});
  }
  return padded;
}

std::vector<TimeRange> merge_by_gap(const std::vector<TimeRange>& silences,
                                    double gap_sec) {
  if (silences.empty())
    return {};
  std::vector<TimeRange> sorted = silences;
  // By start alone: ranges with equal starts keep their log order.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  std::vector<TimeRange> merged;
  merged.push_back(sorted.front());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const TimeRange& next = sorted[i];
    TimeRange& last = merged.back();
    // The difference itself is compared, not start against end + gap: the
    // two round differently, and a gap of exactly gap_sec must merge.
    if (next.start - last.end <= gap_sec) {
      last.end = std::max(last.end, next.end);
    } else {
      merged.push_back(next);
    }
  }
  return merged;
}

namespace {

// The stretches between `ranges`, from 0.0 on, closed at `total` when it
// lies beyond the last one. Serves both inversions.
std::vector<TimeRange> complement(const std::vector<TimeRange>& ranges,
                                  std::optional<double> total) {
  std::vector<TimeRange> gaps;
  gaps.reserve(ranges.size() + 1);
  double cursor = 0.0;
  for (const TimeRange& range : ranges) {
    if (range.start > cursor)
      gaps.push_back({cursor, range.start});
    if (range.end > cursor)
      cursor = range.end;
  }
  if (total && *total > cursor)
    gaps.push_back({cursor, *total});
  return gaps;
}

}  // namespace

std::vector<TimeRange> invert_to_speech(const std::vector<TimeRange>& silences,
                                        std::optional<double> total_duration) {
  return complement(silences, total_duration);
}

std::vector<TimeRange> filter_short_speech(const std::vector<TimeRange>& speech,
                                           double min_keep_sec) {
  if (min_keep_sec <= 0.0)
    return speech;
  std::vector<TimeRange> kept;
  kept.reserve(speech.size());
  for (const TimeRange& range : speech) {
    if (range.end - range.start >= min_keep_sec)
      kept.push_back(range);
  }
  return kept;
}

std::vector<TimeRange> invert_to_silence(const std::vector<TimeRange>& speech,
                                         std::optional<double> total_duration) {
  return complement(speech, total_duration);
}

std::vector<TimeRange> refine_silences(const std::vector<TimeRange>& silences,
                                       double out_padding_ms,
                                       double in_padding_ms,
                                       double merge_gap_ms, double min_keep_ms,
                                       std::optional<double> total_duration) {
  const std::vector<TimeRange> padded =
      apply_padding(silences, out_padding_ms / 1000.0, in_padding_ms / 1000.0);
  std::vector<TimeRange> merged = merge_by_gap(padded, merge_gap_ms / 1000.0);
  if (!total_duration)
    return merged;
  const std::vector<TimeRange> speech =
      invert_to_speech(merged, total_duration);
  const std::vector<TimeRange> kept =
      filter_short_speech(speech, min_keep_ms / 1000.0);
  return invert_to_silence(kept, total_duration);
}

}  // namespace qs
