// The windowed analysis of a long input: which inputs may be read in time
// windows, where the windows lie, what each FFmpeg child reads, and how the
// silences of the windows join into the list one pass over the file gives.
// Pure functions; the runs themselves are in parallel_run.h.
#ifndef QS_FFMPEG_WINDOW_PLAN_H_
#define QS_FFMPEG_WINDOW_PLAN_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_run.h"
#include "refine/refine.h"

namespace qs {

// What a first look at the input ("-i" alone) tells of it.
struct InputProbe {
  std::optional<std::string> format;  // "wav", "mov,mp4,m4a,3gp,3g2,mj2", ...
  std::vector<std::string> audio_codecs;  // one per audio stream, in order
  std::optional<double> duration_sec;     // the Duration line, as the
                                          // detection log gives it
  std::optional<double> start_sec;  // the Duration line's "start:", if any
};

// Reads the "Input #0, FORMAT, from" line, the Duration line and the codec
// of each "Stream #0:N...: Audio: CODEC" line.
[[nodiscard]] InputProbe parse_input_probe(std::string_view log_text);

// True when FFmpeg seeks the input to the sample ("-ss" before "-i"), so
// that windows give the silences of one pass: one audio stream of a format
// and codec on the list, a known duration, and a start at 0.
[[nodiscard]] bool seeks_sample_exact(const InputProbe& probe);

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

// The windows for an input of `duration_sec` and a minimum silence of
// `min_silence_sec`, at most `max_children` of them; empty when windows
// would not gain (a short input, a minimum silence long against the input,
// one child, or a duration that is not a finite positive number).
[[nodiscard]] std::vector<TimeWindow> plan_windows(double duration_sec,
                                                   double min_silence_sec,
                                                   int max_children);

// What the silencedetect child of a window reads: from 0 without "-ss" for
// the first, to the end of the file without "-t" for the last.
[[nodiscard]] InputReading detection_reading(const TimeWindow& window,
                                             bool audio_only);

// What the volumedetect child of a window reads: exactly [start, end), so
// that the windows cover every sample once.
[[nodiscard]] InputReading measurement_reading(const TimeWindow& window,
                                               bool audio_only);

// The length of the window's reading in its own times: the log of its
// child counts from 0 at read_start. The last runs to the duration.
[[nodiscard]] double local_length(const TimeWindow& window,
                                  double duration_sec);

// How long each reading runs in an input of `duration_sec`: its "-t", or
// from its seek to the end.
[[nodiscard]] std::vector<double> reading_lengths(
    std::span<const InputReading> readings, double duration_sec);

// The silences of one pass from the silences of each window, as its log
// gives them (local times, an open start closed at local_length). Windows
// in order, one list for each.
[[nodiscard]] std::vector<TimeRange> join_window_silences(
    std::span<const TimeWindow> windows,
    std::span<const std::vector<TimeRange>> local_silences);

}  // namespace qs

#endif  // QS_FFMPEG_WINDOW_PLAN_H_
