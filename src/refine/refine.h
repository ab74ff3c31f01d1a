// Range refinement: turns the silence events read from the log into the
// silent ranges the result document lists. Everything is in local time.
#ifndef QS_REFINE_REFINE_H_
#define QS_REFINE_REFINE_H_

#include <optional>
#include <vector>

namespace qs {

// Seconds, as doubles. In local time (from the input file's start) inside
// the pipeline, in host time only in the result document.
struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// Moves each start later by `out_pad_sec` and each end earlier by
// `in_pad_sec`; keeps a range only when its end stays strictly above its
// start. Order unchanged.
[[nodiscard]] std::vector<TimeRange> apply_padding(
    const std::vector<TimeRange>& silences, double out_pad_sec,
    double in_pad_sec);

// Sorts by start (stable) and joins each range whose start lies at most
// `gap_sec` after the end of the range before it.
[[nodiscard]] std::vector<TimeRange> merge_by_gap(
    const std::vector<TimeRange>& silences, double gap_sec);

// The speech between the silences, from 0.0 up to `total_duration` when
// given. The cursor never moves back.
[[nodiscard]] std::vector<TimeRange> invert_to_speech(
    const std::vector<TimeRange>& silences,
    std::optional<double> total_duration);

// Keeps the speech ranges at least `min_keep_sec` long (all when it is 0 or
// less).
[[nodiscard]] std::vector<TimeRange> filter_short_speech(
    const std::vector<TimeRange>& speech, double min_keep_sec);

// The silence between the speech ranges, the same procedure as
// invert_to_speech with the roles exchanged.
[[nodiscard]] std::vector<TimeRange> invert_to_silence(
    const std::vector<TimeRange>& speech, std::optional<double> total_duration);

// The whole stage: padding and merge, then, when the total duration is
// known, the speech inversion, the short-speech filter and the re-inversion.
// The settings are in milliseconds.
[[nodiscard]] std::vector<TimeRange> refine_silences(
    const std::vector<TimeRange>& silences, double out_padding_ms,
    double in_padding_ms, double merge_gap_ms, double min_keep_ms,
    std::optional<double> total_duration);

}  // namespace qs

#endif  // QS_REFINE_REFINE_H_
