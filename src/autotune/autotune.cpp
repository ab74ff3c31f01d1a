#include "autotune/autotune.h"

// Tested by autotune_test.cpp.

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "autotune/speech.h"
#include "base/envelope_rate.h"
#include "base/failure.h"
#include "base/quantile.h"
#include "base/real.h"

namespace qs {
namespace {

constexpr double kRangeFactor = 0.5;
constexpr double kUpperThresholdDb = -15.0;
constexpr double kLowerThresholdDb = -55.0;
constexpr double kModerateRangeDb = 6.0;
constexpr double kHighRangeDb = 12.0;
constexpr double kMinSilenceMs = 350.0;
constexpr double kInPaddingMs = 120.0;
constexpr double kOutPaddingMs = 220.0;
constexpr int kRecordPlaces = 2;

// The noise method. Each level is the peak of a 50 ms frame of the speech
// band, which is what silencedetect compares with the threshold, sample by
// sample. As long as the pauses make up a tenth of the recording, the quiet
// tenth of the frames lies in them and the loud tenth in the speech.
constexpr double kFloorQuantile = 0.10;
constexpr double kSpeechQuantile = 0.90;
// Stationary noise and a steady tone spread their frame peaks over a few dB;
// speech spreads them over 20 dB and more.
constexpr double kMinSeparationDb = 12.0;
// The peaks of stationary noise over a pause of a few seconds exceed the
// floor of its 50 ms frames by about 3 dB; a higher margin cuts into quiet
// speech (noise_quality.py).
constexpr double kNoiseMarginDb = 4.0;
constexpr double kLowestNoiseThresholdDb = -80.0;
// Below this spread the levels are one steady sound.
constexpr double kLeastSpreadDb = 5.0;
// Speech under noise as loud as itself: its quiet syllables lie at the
// noise's own level, so a threshold far enough above the floor to find
// every pause cuts them by the second. Close above the floor only the
// noise's own dips are quiet for long enough: fewer pauses are found, and
// the speech stays (speech_quality.py, at 5 and 0 dB SNR).
constexpr double kUndecidedMarginDb = 1.0;
constexpr const char* kBandText = "100-4000 Hz";
// After the measured levels, when they leave nothing to choose from.
constexpr const char* kNotSeparated =
    " do not separate: auto-tune fallback, using conservative defaults.";

// Every method chooses the same lengths; only the threshold is measured.
Tuning tuning_at(double threshold_db, bool speech_band,
                 std::optional<double> measured_db, std::string logic) {
  Tuning tuning;
  tuning.threshold_db = threshold_db;
  tuning.min_silence_ms = kMinSilenceMs;
  tuning.in_padding_ms = kInPaddingMs;
  tuning.out_padding_ms = kOutPaddingMs;
  tuning.speech_band = speech_band;
  // The record shows the values as the document rounds them.
  if (measured_db)
    tuning.record.measured_mean_db = decimal_round(*measured_db, kRecordPlaces);
  tuning.record.applied_threshold_db =
      decimal_round(threshold_db, kRecordPlaces);
  tuning.record.logic = std::move(logic);
  return tuning;
}

// The fixed settings of every fallback: the default threshold over the
// whole band.
Tuning fallback(std::optional<double> measured_db, std::string logic) {
  return tuning_at(default_real("thresholdDb"), false, measured_db,
                   std::move(logic));
}

// A level as the logic line shows it: one decimal.
std::string db_text(double db) {
  return real_text(decimal_round(db, 1)) + " dB";
}

}  // namespace

Tuning tune_by_volume(const LoudnessStats& stats) {
  const double mean_volume = stats.mean.value_or(default_real("thresholdDb"));
  const double max_volume = stats.max.value_or(mean_volume);
  const double dynamic_range = max_volume - mean_volume;
  const double threshold =
      std::clamp(mean_volume - (dynamic_range * kRangeFactor),
                 kLowerThresholdDb, kUpperThresholdDb);
  std::string logic;
  if (dynamic_range < kModerateRangeDb) {
    logic = "Low dynamic range detected.";
  } else if (dynamic_range < kHighRangeDb) {
    logic = "Moderate dynamic range detected.";
  } else {
    logic = "High dynamic range detected.";
  }
  return tuning_at(threshold, false, stats.mean, std::move(logic));
}

NoiseChoice choose_noise_threshold(std::vector<double> levels) {
  NoiseChoice choice;
  std::erase_if(levels, [](double level) { return std::isnan(level); });
  if (levels.empty())
    return choice;
  for (double& level : levels)
    level = std::max(level, kMinusInfinityDb);
  choice.floor_db = quantile(std::span<double>(levels), kFloorQuantile);
  choice.speech_db = quantile(std::span<double>(levels), kSpeechQuantile);
  choice.threshold_db =
      std::max(choice.floor_db + kNoiseMarginDb, kLowestNoiseThresholdDb);
  choice.separated = choice.speech_db - choice.floor_db >= kMinSeparationDb;
  return choice;
}

Tuning tune_by_noise(std::vector<double> levels) {
  const NoiseChoice choice = choose_noise_threshold(std::move(levels));
  const std::string measured = "Noise floor " + db_text(choice.floor_db) +
                               ", speech " + db_text(choice.speech_db);
  if (choice.separated) {
    return tuning_at(choice.threshold_db, true, choice.floor_db,
                     measured + ": threshold " + db_text(choice.threshold_db) +
                         " in the " + kBandText + " band");
  }
  Tuning tuning;
  if (choice.speech_db - choice.floor_db >= kLeastSpreadDb) {
    const double threshold_db =
        std::max(choice.floor_db + kUndecidedMarginDb, kLowestNoiseThresholdDb);
    tuning = tuning_at(threshold_db, true, choice.floor_db,
                       measured + " do not separate: threshold " +
                           db_text(threshold_db) + " in the " + kBandText +
                           " band, just above the noise floor");
  } else {
    // The floor was measured all the same, so the record shows it.
    tuning = fallback(choice.floor_db, measured + kNotSeparated);
  }
  tuning.record.not_told_apart = true;
  return tuning;
}

namespace {

// A method's tuning without a detection, or the speech method's outcome.
AutoTuneOutcome outcome_of(Tuning tuning) {
  return {.tuning = std::move(tuning), .detection = std::nullopt};
}
AutoTuneOutcome outcome_of(AutoTuneOutcome outcome) {
  return outcome;
}

// Every std::exception (Error is one) leads to the fallback. Interrupted
// deliberately is none, so the user's break ends the run instead of
// turning into a fallback.
template <typename Measurement, typename Choose>
AutoTuneOutcome measure_and_choose(const std::function<Measurement()>& measure,
                                   Choose choose, Failure failure) {
  try {
    return outcome_of(choose(measure()));
  } catch (const std::exception&) {
    return outcome_of(fallback(std::nullopt, failure_text(failure)));
  }
}

// The logic line's name of the speech method's frames.
std::string decision_text() {
  return "Speech decision every " + std::to_string(1000 / kEnvelopeRate) +
         " ms";
}

// The pauses as a detection, with what the pass said of the input.
// The pauses, found along the envelope's values, at their times in the
// file.
Detection speech_detection(const LevelEnvelope& envelope,
                           std::vector<TimeRange> pauses) {
  for (TimeRange& pause : pauses) {
    pause.start = timeline_seconds(envelope.runs, pause.start);
    pause.end = timeline_seconds(envelope.runs, pause.end);
  }
  return {static_cast<const PassStatus&>(envelope), std::move(pauses)};
}

}  // namespace

Tuning run_volume_auto_tune(const std::function<LoudnessStats()>& measure) {
  return measure_and_choose(measure, tune_by_volume, Failure::kVolumeFallback)
      .tuning;
}

Tuning run_noise_auto_tune(
    const std::function<std::vector<double>()>& measure) {
  return measure_and_choose(measure, tune_by_noise,
                            Failure::kFrameLevelFallback)
      .tuning;
}

AutoTuneOutcome tune_by_speech(const LevelEnvelope& envelope) {
  using Status = PassStatus::Status;
  if (envelope.status == Status::kNoAudio ||
      envelope.status == Status::kFailed ||
      envelope.status == Status::kInputUnread) {
    return {.tuning = fallback(std::nullopt,
                               failure_text(Failure::kEnvelopeFallback)),
            .detection = speech_detection(envelope, {})};
  }
  if (envelope.status != Status::kDone) {
    return outcome_of(
        fallback(std::nullopt, failure_text(Failure::kEnvelopeFallback)));
  }
  SpeechPauses found =
      find_speech_pauses(envelope.power, kMinSilenceMs / 1000.0,
                         kInPaddingMs / 1000.0, kOutPaddingMs / 1000.0);
  const std::string measured = decision_text() + ": noise floor " +
                               db_text(found.floor_db) + ", speech " +
                               db_text(found.speech_db);
  if (!found.separated) {
    Tuning tuning = fallback(found.floor_db, measured + kNotSeparated);
    tuning.record.not_told_apart = true;
    return outcome_of(std::move(tuning));
  }
  // The median of float levels, in force as the record shows it.
  const double threshold_db = decimal_round(found.threshold_db, kRecordPlaces);
  return {.tuning = tuning_at(threshold_db, false, found.floor_db,
                              measured + ", margin " +
                                  db_text(found.margin_db) + ": threshold " +
                                  db_text(threshold_db) + " (median)"),
          .detection = speech_detection(envelope, std::move(found.pauses))};
}

AutoTuneOutcome run_speech_auto_tune(
    const std::function<LevelEnvelope()>& measure) {
  return measure_and_choose(measure, tune_by_speech,
                            Failure::kEnvelopeFallback);
}

AnalysisPasses analysis_passes(const DetectionSettings& settings) {
  if (!settings.auto_tune)
    return {};
  if (settings.auto_tune_method == AutoTuneMethod::kSpeech) {
    return {.measurement = AutoTuneMethod::kSpeech,
            .measurement_detects = true,
            .counted = 1,
            .may_follow = true};
  }
  return {.measurement = settings.auto_tune_method,
          .measurement_detects = false,
          .counted = 2};
}

AutoTuneOutcome run_auto_tune(const FfmpegInput& input, AutoTuneMethod method,
                              std::span<const TimeWindow> plan,
                              const PassObserver& observer) {
  if (method == AutoTuneMethod::kSpeech) {
    return run_speech_auto_tune(
        [&] { return measure_envelope(input, plan, observer); });
  }
  if (method == AutoTuneMethod::kNoise) {
    return outcome_of(run_noise_auto_tune(
        [&] { return measure_frame_levels(input, plan, observer); }));
  }
  return outcome_of(run_volume_auto_tune(
      [&] { return measure_loudness(input, plan, observer); }));
}

}  // namespace qs
