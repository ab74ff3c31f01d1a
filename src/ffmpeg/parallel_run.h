// FFmpeg runs over several time windows of one input at once, and the
// windowed silencedetect analysis built on them.
#ifndef QS_FFMPEG_PARALLEL_RUN_H_
#define QS_FFMPEG_PARALLEL_RUN_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/window_plan.h"
#include "os/process.h"
#include "refine/refine.h"

namespace qs {

// How many children run at once: the processors this process may use, at
// most 16.
[[nodiscard]] int max_window_children();

// The first look at the input: FFmpeg with "-i" alone, which lists the
// input and ends with a status that is not looked at. Throws Error when
// FFmpeg cannot start, Interrupted on the break.
[[nodiscard]] InputProbe probe_input(const std::string& ffmpeg_path,
                                     const std::string& input_file);

struct ParallelOutcome {
  // One per reading, in order, when every child ended with status 0.
  std::vector<RunOutcome> runs;
  // Otherwise the first child, in order, that ended with another status.
  std::optional<RunOutcome> failure;
};

// What sees the logs of a windowed run as they arrive: `begin` is given
// how long each reading runs (in seconds of the input) before the children
// start, then `observe` the bytes of each child's log with its place among
// the readings. Either may be empty.
struct WindowsObserver {
  std::function<void(std::vector<double> lengths)> begin;
  ChildErrorObserver observe;
};

// Runs FFmpeg with the filter once per reading, all at once. A child that
// fails ends the others. Throws as run_ffmpeg does: Error when a child
// cannot start or its wait fails, Interrupted on the break. `duration_sec`
// is the input's, for the lengths `observer.begin` is given.
[[nodiscard]] ParallelOutcome run_ffmpeg_windows(
    const std::string& ffmpeg_path, const std::string& input_file,
    const std::string& filter_text, std::span<const InputReading> readings,
    double duration_sec = 0.0, const WindowsObserver& observer = {});

struct WindowedDetection {
  std::int64_t exit_status = 0;  // the failing window's, else 0
  std::vector<TimeRange> silences;
};

// silencedetect over the windows, joined as one pass gives them; the
// duration is the probe's. `pre_filter` (speech_band_filter(), or empty)
// goes in front of silencedetect in every window, as in run_silencedetect.
[[nodiscard]] WindowedDetection run_windowed_silencedetect(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, double duration_sec,
    double threshold_db, double min_silence_sec, bool audio_only,
    std::string_view pre_filter = {}, const WindowsObserver& observer = {});

}  // namespace qs

#endif  // QS_FFMPEG_PARALLEL_RUN_H_
