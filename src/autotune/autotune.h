// Auto-tune: measures the file's loudness with volumedetect and derives the
// threshold, the minimum silence and both paddings from it; or, with the
// noise method, measures the level of every short frame of the speech band
// and puts the threshold between the noise floor and the speech.
#ifndef QS_AUTOTUNE_AUTOTUNE_H_
#define QS_AUTOTUNE_AUTOTUNE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/parallel_run.h"
#include "ffmpeg/window_plan.h"
#include "request/settings.h"
#include "result/document.h"

namespace qs {

// Decibels; -91.0 stands for minus infinity. A member may be missing when
// the record does not come from analyze_loudness.
struct LoudnessStats {
  std::optional<double> max;
  std::optional<double> mean;
};

struct AutoParams {
  double threshold_db = 0.0;
  double min_silence_ms = 350.0;
  double in_padding_ms = 120.0;
  double out_padding_ms = 220.0;
  std::string logic;
};

// Trimmed of white space and lower-cased: "-inf" gives -91.0, any other real
// literal (parse_real_literal) its value, anything else nullopt.
[[nodiscard]] std::optional<double> parse_db_token(
    std::optional<std::string_view> token);

// The first max_volume and mean_volume statistics of a volumedetect log,
// each "label: value dB" anywhere in a line (value -?D+(.D+)? with ASCII
// digits, or -inf / -Inf); reading stops once both are known. A member
// stays nullopt when missing.
[[nodiscard]] LoudnessStats parse_loudness_log(std::string_view log_text);

// The statistics of a finished volumedetect run. Throws Error when its exit
// status is not 0 ("FFmpeg volumedetect failed with code N"; the log is then
// not read) or when the log leaves a statistic out ("FFmpeg volumedetect did
// not return loudness stats").
[[nodiscard]] LoudnessStats read_loudness(const RunOutcome& outcome);

// Runs volumedetect over the whole file. Throws Error when FFmpeg cannot
// start ("..."), exits non-zero ("FFmpeg volumedetect failed with code N")
// or leaves a statistic out ("FFmpeg volumedetect did not return loudness
// stats"); Interrupted on the user's break. `observe_error` sees FFmpeg's
// log as it arrives.
[[nodiscard]] LoudnessStats analyze_loudness(
    const std::string& ffmpeg_path, const std::string& input_file,
    const InputReading& reading = {}, const ErrorObserver& observe_error = {});

// One window's volumedetect statistics: its n_samples (every channel's
// samples counted) and the two levels, -91.0 standing for minus infinity.
struct WindowLoudness {
  std::int64_t samples = 0;
  double mean_db = 0.0;
  double max_db = 0.0;
};

// The statistics of a finished window measurement: read_loudness, and the
// first "n_samples: N" of the log, which must be there and above 0 (else
// "FFmpeg volumedetect did not return loudness stats").
[[nodiscard]] WindowLoudness read_window_loudness(const RunOutcome& outcome);

// The statistics of the whole from windows that cover every sample once:
// the largest maximum, and the mean of the powers weighted by the sample
// counts, in decibels rounded to 0.1 dB as volumedetect prints it. Since
// each window's mean comes rounded, the result may differ from one pass's
// by 0.1 dB at most.
[[nodiscard]] LoudnessStats combine_window_loudness(
    std::span<const WindowLoudness> windows);

// volumedetect over windows that cover the file once, all at once,
// combined. Throws as analyze_loudness does, with the first failing
// window's status.
[[nodiscard]] LoudnessStats analyze_loudness_windows(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, bool audio_only,
    const WindowsObserver& observer = {});

// Threshold half the dynamic range below the mean, clamped to -55..-15 dB.
[[nodiscard]] AutoParams calculate_auto_params(const LoudnessStats& stats);

// The measurement of the noise method: the speech band, resampled to 16 kHz
// and cut into frames of 800 samples (50 ms), with each frame's peak level
// printed by ametadata.
[[nodiscard]] std::string frame_level_filter();

// The frame peak levels of that run's log, in order: the value after every
// "lavfi.astats.Overall.Peak_level=" in a line. -inf (a frame of digital
// silence) and anything lower give -91.0; a value that is no real literal,
// and nan, is skipped.
[[nodiscard]] std::vector<double> parse_frame_levels(std::string_view log_text);

// The levels of a finished measurement run. Throws Error when its exit
// status is not 0 ("FFmpeg astats failed with code N") or when the log holds
// no frame level ("FFmpeg astats did not return frame levels").
[[nodiscard]] std::vector<double> read_frame_levels(const RunOutcome& outcome);

// Runs the measurement over the whole file; throws as read_frame_levels
// does, Error when FFmpeg cannot start, Interrupted on the user's break.
[[nodiscard]] std::vector<double> analyze_frame_levels(
    const std::string& ffmpeg_path, const std::string& input_file,
    const InputReading& reading = {}, const ErrorObserver& observe_error = {});

// The measurement over windows that cover the file once, all at once: the
// windows' frame levels one after another. Each window's last frame may be
// shorter than 50 ms and its first starts with the band filters at rest,
// so a few frames per window differ from one pass's; among the thousands of
// frames of a file long enough for windows they shift the percentiles
// choose_noise_threshold reads by a few ranks at most. Throws as
// read_frame_levels does, with the first failing window's status.
[[nodiscard]] std::vector<double> analyze_frame_levels_windows(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, bool audio_only,
    const WindowsObserver& observer = {});

// What the frame levels say about the recording.
struct NoiseChoice {
  double floor_db = -91.0;   // the level of the quiet frames (the pauses)
  double speech_db = -91.0;  // the level of the loud frames (the speech)
  double threshold_db = 0.0;
  bool separated = false;  // false: the threshold is not to be used
};

// The noise floor is the 10th percentile of the frame levels and the speech
// level the 90th. They separate when they lie at least 12 dB apart; the
// threshold then lies 4 dB above the floor, where the noise's own peaks in a
// pause of a few seconds no longer reach, and never below -80 dB. Pure.
[[nodiscard]] NoiseChoice choose_noise_threshold(std::vector<double> levels);

// The auto-tune stage by `settings.auto_tune_method`: measures and derives,
// or falls back to fixed values on any Error (any std::exception); replaces
// the four settings in `settings` and gives the record. Interrupted passes
// through. The measurement passes video over when `settings.audio_only` is
// set; `observe_error` sees its log as it arrives.
[[nodiscard]] AutoTuneResult run_auto_tune(
    const std::string& ffmpeg_path, const std::string& input_file,
    DetectionSettings& settings, const ErrorObserver& observe_error = {});

// The same stage with the measurement run over `windows`, which cover the
// file once (analyze_loudness_windows or analyze_frame_levels_windows);
// `observer` sees their logs as they arrive.
[[nodiscard]] AutoTuneResult run_auto_tune_windows(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, DetectionSettings& settings,
    const WindowsObserver& observer = {});

// The noise method's stage around any measurement of frame levels. When the
// levels separate, the threshold comes from choose_noise_threshold and the
// detection run analyses the speech band (`settings.speech_band`); when they
// do not, or `measure` throws a std::exception, it falls back as the volume
// method does and `logic` says which.
[[nodiscard]] AutoTuneResult run_noise_auto_tune(
    const std::function<std::vector<double>()>& measure,
    DetectionSettings& settings);

// The same stage around any measurement; run_auto_tune passes
// analyze_loudness. Every std::exception that `measure` throws (Error
// included) leads to the fallback; anything else passes through.
[[nodiscard]] AutoTuneResult run_auto_tune(
    const std::function<LoudnessStats()>& measure, DetectionSettings& settings);

}  // namespace qs

#endif  // QS_AUTOTUNE_AUTOTUNE_H_
