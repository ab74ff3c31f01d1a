// Auto-tune: measures the file's loudness with volumedetect and derives the
// threshold, the minimum silence and both paddings from it.
#ifndef QS_AUTOTUNE_AUTOTUNE_H_
#define QS_AUTOTUNE_AUTOTUNE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/window_plan.h"
#include "result/settings.h"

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
// stats"); Interrupted on the user's break.
[[nodiscard]] LoudnessStats analyze_loudness(const std::string& ffmpeg_path,
                                             const std::string& input_file,
                                             const InputReading& reading = {});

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
    std::span<const TimeWindow> windows, bool audio_only);

// Threshold half the dynamic range below the mean, clamped to -55..-15 dB.
[[nodiscard]] AutoParams calculate_auto_params(const LoudnessStats& stats);

// The auto-tune stage: measures and derives, or falls back to fixed values
// on any Error (any std::exception); replaces the four settings in
// `settings` and gives the record. Interrupted passes through. The
// measurement passes video over when `settings.audio_only` is set.
[[nodiscard]] AutoTuneResult run_auto_tune(const std::string& ffmpeg_path,
                                           const std::string& input_file,
                                           DetectionSettings& settings);

// The same stage around any measurement; run_auto_tune passes
// analyze_loudness. Every std::exception that `measure` throws (Error
// included) leads to the fallback; anything else passes through.
[[nodiscard]] AutoTuneResult run_auto_tune(
    const std::function<LoudnessStats()>& measure, DetectionSettings& settings);

}  // namespace qs

#endif  // QS_AUTOTUNE_AUTOTUNE_H_
