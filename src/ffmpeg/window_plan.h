// The plan of an analysis: the windows of the input that its FFmpeg
// children read. A single pass is the plan of one window over the whole
// file; a long input whose seeking lands on the sample may be read as
// several overlapping windows at once. Here: which inputs may be, where the
// windows lie, what each child reads, and how the silences of the windows
// join into the list one pass over the file gives. Pure functions; the runs
// are in analysis.h.
#ifndef QS_FFMPEG_WINDOW_PLAN_H_
#define QS_FFMPEG_WINDOW_PLAN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/input_dump.h"
#include "refine/refine.h"

namespace qs {

// True when FFmpeg seeks the input to the sample ("-ss" before "-i"), so
// that windows give the silences of one pass: one audio stream of a format
// and codec on the list, a known duration, and a start at 0.
[[nodiscard]] bool seeks_sample_exact(const InputDump& dump);

// One window of the analysis. [start, end) is its own part of the file;
// the child reads from read_start (earlier by the minimum silence and a
// margin, except for the first window) to end. Times are in seconds of the
// file, whole milliseconds.
struct TimeWindow {
  double start = 0.0;
  double end = 0.0;
  double read_start = 0.0;
  // Where the child's samples are decoded as a pass over the whole file
  // decodes them: read_start plus the decoder margin (0 for the first).
  double trusted_from = 0.0;
  bool last = false;
};

// The plan of a single pass: one window from 0 to the end of the file,
// read without "-ss" or "-t".
[[nodiscard]] std::vector<TimeWindow> single_pass_plan();

// The windows for an input of `duration_sec` and a minimum silence of
// `min_silence_sec`: one for each of the `children_at_once`, and more where
// a child would otherwise read 999 s or more of the input, so that every
// edge keeps the millisecond; the single pass when windows would not gain
// (a short input, a minimum silence long against the input, one child for
// an input short enough for one pass's millisecond, or a duration that is
// not a finite positive number).
[[nodiscard]] std::vector<TimeWindow> plan_windows(double duration_sec,
                                                   double min_silence_sec,
                                                   int children_at_once);

// True when the window's log shows that its child read its part: FFmpeg's
// last report reached the length of its reading (the last window's, when
// the duration is known), within half a second. A child that read less,
// such as one past the real end of a truncated file, tells nothing of the
// part it left out.
[[nodiscard]] bool window_was_read(const TimeWindow& window,
                                   std::string_view log_text,
                                   std::optional<double> duration_sec);

// What the silencedetect child of a window reads: from 0 without "-ss" for
// the first, to the end of the file without "-t" for the last.
[[nodiscard]] InputReading detection_reading(const TimeWindow& window);

// What the volumedetect child of a window reads: exactly [start, end), so
// that the windows cover every sample once.
[[nodiscard]] InputReading measurement_reading(const TimeWindow& window);

// The level envelope's grid: value k of a reading from 0 begins at
// k / kEnvelopeRate s. The grid point nearest a time.
[[nodiscard]] std::int64_t envelope_point(double seconds);

// What the envelope child of a window reads: from the grid point nearest its
// start less half a second (the decoder margin, in which the band filter and
// the resampling settle too; from 0 for the first), to the grid point nearest
// its end plus half a second (to the end of the file for the last). Its
// values from the start's grid point to the end's are then those a single
// pass gives there, and each window's lie on the one grid.
[[nodiscard]] InputReading envelope_reading(const TimeWindow& window);

// The input's duration as the plan knows it before any run: the end of a
// plan of windows; nullopt for the single pass.
[[nodiscard]] std::optional<double> planned_duration(
    std::span<const TimeWindow> plan);

// Where an open silence of the window's log closes, in its own times (the
// log counts from 0 at read_start): the window's end, or for the last the
// input's duration, when known.
[[nodiscard]] std::optional<double> local_length(
    const TimeWindow& window, std::optional<double> duration_sec);

// The silences of one pass from the silences of each window, as its log
// gives them (local times, an open start closed at local_length). Windows
// in order, one list for each. A plan of one gives its list unchanged.
[[nodiscard]] std::vector<TimeRange> join_window_silences(
    std::span<const TimeWindow> windows,
    std::span<const std::vector<TimeRange>> local_silences);

}  // namespace qs

#endif  // QS_FFMPEG_WINDOW_PLAN_H_
