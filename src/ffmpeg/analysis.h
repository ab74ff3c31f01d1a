// The analyses of one input over a plan (window_plan.h): the detection of
// its silences and the two measurements auto-tune chooses from. A plan of
// one window is the single pass over the whole file; every analysis treats
// it as a plan like any other, so there is one way through each.
#ifndef QS_FFMPEG_ANALYSIS_H_
#define QS_FFMPEG_ANALYSIS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/envelope_rate.h"
#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/measurement_log.h"
#include "ffmpeg/window_plan.h"
#include "refine/refine.h"

namespace qs {

// What silencedetect compares and how long a silence must last.
struct SilenceFilter {
  double threshold_db = 0.0;
  double min_silence_sec = 0.0;
  // The speech band (speech_band_filter()) in front of silencedetect.
  bool speech_band = false;
};

// What a pass said of the input before its log is read for the analysis;
// the detection and the level envelope both begin with it.
struct PassStatus {
  enum class Status {
    kDone,
    kNoAudio,  // the input lists streams and none of them is audio
    kFailed,   // FFmpeg ended with exit_status
    // A window's log (or output) does not show that its child read its part
    // (it ran past the real end of the audio, or wrote no report): the
    // windows would leave a part of the file unseen. The analysis then
    // reads the file in a single pass instead.
    kWindowUnread,
  };
  Status status = Status::kDone;
  std::int64_t exit_status = 0;
  std::optional<double> duration_sec;  // the log's media duration
};

struct Detection : PassStatus {
  std::vector<TimeRange> silences;  // joined as one pass gives them
};

// silencedetect over every window of the plan, or over the whole file when
// a window was not read. The no-audio check comes before the exit status:
// FFmpeg may end with a failure, or with nothing, for a file it had no
// audio to filter in. Throws as run_pass does.
[[nodiscard]] Detection detect_silences(const FfmpegInput& input,
                                        std::span<const TimeWindow> plan,
                                        const SilenceFilter& filter,
                                        const PassObserver& observer = {});

// What a silencedetect pass over the plan gives: detect_silences without
// the run.
[[nodiscard]] Detection read_detection(std::span<const TimeWindow> plan,
                                       PassOutcome pass);

// One window's volumedetect statistics: its n_samples (every channel's
// samples counted) and the two levels, -91.0 standing for minus infinity.
struct WindowLoudness {
  std::int64_t samples = 0;
  double mean_db = 0.0;
  double max_db = 0.0;
};

// The statistics of the whole from windows that cover every sample once:
// the largest maximum, and the mean of the powers weighted by the sample
// counts, in decibels rounded to 0.1 dB as volumedetect prints it. Since
// each window's mean comes rounded, the result may differ from one pass's
// by 0.1 dB at most. Windows without samples add nothing; when no window
// has any, both members stay nullopt.
[[nodiscard]] LoudnessStats combine_window_loudness(
    std::span<const WindowLoudness> windows);

// volumedetect over the plan's windows (read_loudness reads the pass), which
// cover the file once. Throws Error when a child exits non-zero ("FFmpeg
// volumedetect failed with code N", the first failing window's status) or when
// the statistics are missing
// ("FFmpeg volumedetect did not return loudness stats"); otherwise as
// run_pass does. With more than one window each must give its sample count;
// a window that read none (it lies past the real end of the audio) is an
// empty part of the file.
[[nodiscard]] LoudnessStats read_loudness(const PassOutcome& pass);
[[nodiscard]] LoudnessStats measure_loudness(const FfmpegInput& input,
                                             std::span<const TimeWindow> plan,
                                             const PassObserver& observer = {});

// The frame levels (frame_level_filter()) over the plan's windows
// (read_frame_levels reads the pass), one
// window's after another. Each window's last frame may be shorter than
// 50 ms and its first starts with the band filters at rest, so a few frames
// per window differ from one pass's; among the thousands of frames of a
// file long enough for windows they shift a percentile by a few ranks at
// most. Throws Error when a child exits non-zero ("FFmpeg astats failed
// with code N") or when no window gives a level ("FFmpeg astats did not
// return frame levels"); otherwise as run_pass does.
[[nodiscard]] std::vector<double> read_frame_levels(PassOutcome pass);
[[nodiscard]] std::vector<double> measure_frame_levels(
    const FfmpegInput& input, std::span<const TimeWindow> plan,
    const PassObserver& observer = {});

// The level envelope (level_envelope_filter()) of the whole input:
// kEnvelopeRate values a second from 0, and what the pass said of the input
// as for a detection; kWindowUnread only from read_envelope, never from
// measure_envelope.
struct LevelEnvelope : PassStatus {
  // Value k: the mean power around k / kEnvelopeRate s.
  std::vector<float> power;
};

// What an envelope pass over the plan gives. Each window's child reads
// [start, end) and its values (parse_float_samples) go to their place in the
// whole, k / kEnvelopeRate s after the window's start. A window whose values
// fall more than half a second short of its part (of the rest of the file after
// its start, for the last window when the duration is known; any value at all
// otherwise) was not read whole: the result is kWindowUnread, and
// measure_envelope reads the file in a single pass instead. Values that are no
// finite number count as 0.
[[nodiscard]] LevelEnvelope read_envelope(std::span<const TimeWindow> plan,
                                          PassOutcome pass);
[[nodiscard]] LevelEnvelope measure_envelope(const FfmpegInput& input,
                                             std::span<const TimeWindow> plan,
                                             const PassObserver& observer = {});

}  // namespace qs

#endif  // QS_FFMPEG_ANALYSIS_H_
