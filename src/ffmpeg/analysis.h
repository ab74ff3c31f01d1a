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
    // FFmpeg ended with 0 and its log has no line "Input #...", which it
    // writes for every input it opened: the program that ran did not read
    // the file.
    kInputUnread,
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
// audio to filter in; a status of 0 then needs the first child's log to
// name the input (kInputUnread). Throws as run_pass does.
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

// Where a run of envelope values lies on the file's timeline: value `first`
// (of LevelEnvelope::power) and those after it up to the next run's first
// begin at grid point `point` (envelope_point) and the points after it.
struct EnvelopeRun {
  std::size_t first = 0;
  std::int64_t point = 0;
  friend bool operator==(const EnvelopeRun&, const EnvelopeRun&) = default;
};

// The level envelope (level_envelope_filter()) of the whole input, and
// what the pass said of the input as for a detection; kWindowUnread only
// from read_envelope, never from measure_envelope.
struct LevelEnvelope : PassStatus {
  // The mean power of each frame of 1 / kEnvelopeRate s that holds audio,
  // in order: the frames FFmpeg filled where the timestamps leave a gap (a
  // start after 0, a jump, frames lost to damage) are left out, as
  // silencedetect sees no samples there.
  std::vector<float> power;
  // Where they lie; none: every value in turn from 0.
  std::vector<EnvelopeRun> runs;
};

// A time counted along the envelope's values (value k at k / kEnvelopeRate
// s) as the time of the file: in the run that holds it (the later one at the
// first value of a run), as far after the run's start.
[[nodiscard]] double timeline_seconds(std::span<const EnvelopeRun> runs,
                                      double seconds);

// What an envelope pass over the plan gives. Each window's child reads
// envelope_reading(window) and its values from the grid point of the
// window's start to that of its end (to its last, for the last window) are
// the window's part of the whole. A child's output is believed only when it
// holds as many values (parse_envelope_values) as its astats counted, the
// last filter before the output, which writes every value it is given; and
// with more than one window each child's values must reach its
// end (the last window's, the duration's grid point when the duration is
// known), within one. Otherwise the result is kWindowUnread: the windows
// give way to a single pass, and a single pass's envelope is not used.
[[nodiscard]] LevelEnvelope read_envelope(std::span<const TimeWindow> plan,
                                          PassOutcome pass);
[[nodiscard]] LevelEnvelope measure_envelope(const FfmpegInput& input,
                                             std::span<const TimeWindow> plan,
                                             const PassObserver& observer = {});

}  // namespace qs

#endif  // QS_FFMPEG_ANALYSIS_H_
