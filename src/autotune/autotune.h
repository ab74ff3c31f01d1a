// Auto-tune: chooses the threshold, the minimum silence and both paddings
// from a measurement of the file. The volume method puts the threshold half
// the file's dynamic range below its mean level (volumedetect); the noise
// method measures the level of every short frame of the speech band and
// puts it just above the noise floor of the pauses.
#ifndef QS_AUTOTUNE_AUTOTUNE_H_
#define QS_AUTOTUNE_AUTOTUNE_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ffmpeg/analysis.h"
#include "request/settings.h"
#include "result/document.h"

namespace qs {

// The settings auto-tune chose, and its record for the document.
struct Tuning {
  double threshold_db = 0.0;
  double min_silence_ms = 0.0;
  double in_padding_ms = 0.0;
  double out_padding_ms = 0.0;
  bool speech_band = false;  // detection in the speech band only
  AutoTuneResult record;
};

// What the stage gives: the tuning, and with the speech method the
// detection its pass made, which takes the place of the detection pass:
// the pauses, or the failure the pass saw (no audio, FFmpeg's exit
// status, an input FFmpeg did not read). nullopt for the other methods and for
// every fallback, which the detection pass follows.
struct AutoTuneOutcome {
  Tuning tuning;
  std::optional<Detection> detection;
};

// The passes of an analysis with these settings.
struct AnalysisPasses {
  // Auto-tune's measurement before the detection, by method; none without
  // auto-tune.
  std::optional<AutoTuneMethod> measurement;
  // The measurement's pass is itself the detection (the speech method):
  // silencedetect runs only after its fallback.
  bool measurement_detects = false;
  // The passes the progress meter counts on: the measurement and the
  // detection, with the speech method its pass alone.
  int counted = 1;
  // A pass not counted may follow them: the detection the speech method's
  // fallback needs. The meter keeps a little of the share for it, so that
  // the share keeps moving through that pass too, and most of it for the
  // counted passes, since the common run has no fallback.
  bool may_follow = false;
};

[[nodiscard]] AnalysisPasses analysis_passes(const DetectionSettings& settings);

// The volume method's choice: the threshold half the dynamic range below
// the mean, clamped to -55..-15 dB; `record.logic` names the range.
// `record.measured_mean_db` is the mean rounded to 2 places.
[[nodiscard]] Tuning tune_by_volume(const LoudnessStats& stats);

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
// pause of a few seconds no longer reach, and never below -80 dB.
[[nodiscard]] NoiseChoice choose_noise_threshold(std::vector<double> levels);

// The noise method's choice: choose_noise_threshold's threshold with
// detection in the speech band. When the levels do not separate but still
// spread over 5 dB or more (speech under noise as loud as itself) the
// threshold lies only 1 dB above the floor, where the noise's own dips make
// the pauses found and the speech is not cut; levels that spread less
// (steady noise alone, a tone, digital silence) hold no pause to find, and
// get the fixed fallback. Either way the record says that speech and noise
// were not told apart (`not_told_apart`).
[[nodiscard]] Tuning tune_by_noise(std::vector<double> levels);

// The speech method's choice (speech.h) from the envelope of the whole
// input: its pauses as the detection, with the auto-tune lengths; the
// threshold shown is the median of the frames' thresholds and the measured
// level the median noise floor, both as levels of the band's power. A pass
// that saw no audio or FFmpeg's failure gives that as the detection. The
// fallback, without a detection, when the pass did not end in kDone or
// speech and noise do not separate, when the record says that speech and
// noise were not told apart.
[[nodiscard]] AutoTuneOutcome tune_by_speech(const LevelEnvelope& envelope);

// The stage: measures by `method` over the plan's windows and chooses; on
// any std::exception while measuring or choosing (Error included) it falls
// back to fixed values and says so in the record. Interrupted passes
// through, so the user's break ends the run.
[[nodiscard]] AutoTuneOutcome run_auto_tune(const FfmpegInput& input,
                                            AutoTuneMethod method,
                                            std::span<const TimeWindow> plan,
                                            const PassObserver& observer = {});

// The same stage around any measurement, by method.
[[nodiscard]] Tuning run_volume_auto_tune(
    const std::function<LoudnessStats()>& measure);
[[nodiscard]] Tuning run_noise_auto_tune(
    const std::function<std::vector<double>()>& measure);
[[nodiscard]] AutoTuneOutcome run_speech_auto_tune(
    const std::function<LevelEnvelope()>& measure);

}  // namespace qs

#endif  // QS_AUTOTUNE_AUTOTUNE_H_
