#include "autotune/autotune.h"

// Tested by autotune_test.cpp.
//
// The two statistics are read with a hand-written matcher for
// "LABEL\s*(-?[0-9]+(?:\.[0-9]+)?|-[iI]nf)\s*dB" searched anywhere in a line.
// No backtracking is needed: the token can only begin with "-" or a digit,
// neither of which is white space, so the white space before it is taken
// whole; the two token forms differ in their second character; and a shorter
// number than the longest one would leave a digit or a point where white
// space or "dB" has to follow. The matcher therefore tries each occurrence of
// the label from the left and takes the first one whose tail fits, which is
// the leftmost match a regex search would find.

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/real.h"
#include "base/unicode.h"
#include "ffmpeg/parallel_run.h"
#include "ffmpeg/silence_log.h"

namespace qs {
namespace {

constexpr double kMinusInfinityDb = -91.0;
constexpr double kRangeFactor = 0.5;
constexpr double kUpperThresholdDb = -15.0;
constexpr double kLowerThresholdDb = -55.0;
constexpr double kModerateRangeDb = 6.0;
constexpr double kHighRangeDb = 12.0;
constexpr double kMinSilenceMs = 350.0;
constexpr double kInPaddingMs = 120.0;
constexpr double kOutPaddingMs = 220.0;
constexpr int kRecordPlaces = 2;
constexpr const char* kFallbackLogic =
    "Auto-tune fallback: volumedetect failed; using conservative defaults.";

// The noise method. Each level is the peak of a 50 ms frame of the speech
// band, which is what silencedetect compares with the threshold, sample by
// sample. As long as the pauses make up a tenth of the recording, the quiet
// tenth of the frames lies in them and the loud tenth in the speech.
constexpr const char* kPeakKey = "lavfi.astats.Overall.Peak_level=";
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
constexpr const char* kBandText = "100-4000 Hz";
constexpr const char* kNoiseFailureLogic =
    "Auto-tune fallback: the frame level measurement failed; using "
    "conservative defaults.";

bool is_digit(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// The end of the token at `pos`, or npos when none starts there.
std::size_t token_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '-' && pos + 1 < text.size() &&
      (text[pos + 1] == 'i' || text[pos + 1] == 'I') &&
      text.substr(pos + 2, 2) == "nf") {
    return pos + 4;
  }
  if (pos < text.size() && text[pos] == '-')
    ++pos;
  if (!is_digit(text, pos))
    return std::string_view::npos;
  while (is_digit(text, pos))
    ++pos;
  if (pos < text.size() && text[pos] == '.' && is_digit(text, pos + 1)) {
    ++pos;
    while (is_digit(text, pos))
      ++pos;
  }
  return pos;
}

// The value token of the leftmost "label value dB" in `line`.
std::optional<std::string_view> find_statistic(std::string_view line,
                                               std::string_view label) {
  for (std::size_t at = line.find(label); at != std::string_view::npos;
       at = line.find(label, at + 1)) {
    const std::size_t start = skip_unicode_space(line, at + label.size());
    const std::size_t end = token_end(line, start);
    if (end == std::string_view::npos)
      continue;
    if (line.substr(skip_unicode_space(line, end)).starts_with("dB")) {
      return line.substr(start, end - start);
    }
  }
  return std::nullopt;
}

// The fixed settings of every fallback.
void set_fallback(DetectionSettings& settings) {
  settings.threshold_db = default_real("thresholdDb");
  settings.min_silence_ms = kMinSilenceMs;
  settings.in_padding_ms = kInPaddingMs;
  settings.out_padding_ms = kOutPaddingMs;
  settings.speech_band = false;
}

// The record of the stage: the measured level and the threshold in force,
// both rounded as the document shows them, and the text of what was done.
AutoTuneResult auto_tune_record(std::optional<double> measured_db,
                                const DetectionSettings& settings,
                                std::string logic) {
  AutoTuneResult result;
  if (measured_db) {
    result.measured_mean_db = decimal_round(*measured_db, kRecordPlaces);
  }
  result.applied_threshold_db =
      decimal_round(settings.threshold_db, kRecordPlaces);
  result.logic = std::move(logic);
  return result;
}

// A level as the logic line shows it: one decimal.
std::string db_text(double db) {
  return real_text(decimal_round(db, 1)) + " dB";
}

// The level at quantile `q` of sorted levels, by nearest rank below.
double quantile(const std::vector<double>& sorted, double q) {
  const auto index =
      static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

}  // namespace

std::optional<double> parse_db_token(std::optional<std::string_view> token) {
  if (!token)
    return std::nullopt;
  // Lower-casing ASCII letters only is enough: no other cased character
  // turns into, or out of, a character that a real literal may hold.
  std::string text(trim_unicode_space(*token));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "-inf")
    return kMinusInfinityDb;
  return parse_real_literal(text);
}

LoudnessStats parse_loudness_log(std::string_view log_text) {
  LoudnessStats stats;
  for (std::string_view line : split_log_lines(log_text)) {
    if (!stats.max) {
      if (auto token = find_statistic(line, "max_volume:")) {
        stats.max = parse_db_token(token);
      }
    }
    if (!stats.mean) {
      if (auto token = find_statistic(line, "mean_volume:")) {
        stats.mean = parse_db_token(token);
      }
    }
    if (stats.max && stats.mean)
      break;
  }
  return stats;
}

LoudnessStats read_loudness(const RunOutcome& outcome) {
  if (outcome.exit_status != 0) {
    throw Error("FFmpeg volumedetect failed with code " +
                std::to_string(outcome.exit_status));
  }
  LoudnessStats stats = parse_loudness_log(outcome.error_text);
  if (!stats.max || !stats.mean) {
    throw Error("FFmpeg volumedetect did not return loudness stats");
  }
  return stats;
}

LoudnessStats analyze_loudness(const std::string& ffmpeg_path,
                               const std::string& input_file,
                               const InputReading& reading,
                               const ErrorObserver& observe_error) {
  return read_loudness(run_ffmpeg(ffmpeg_path, input_file, "volumedetect",
                                  reading, observe_error));
}

WindowLoudness read_window_loudness(const RunOutcome& outcome) {
  const LoudnessStats stats = read_loudness(outcome);
  WindowLoudness window;
  window.mean_db = *stats.mean;
  window.max_db = *stats.max;
  constexpr std::string_view kLabel = "n_samples: ";
  for (std::string_view line : split_log_lines(outcome.error_text)) {
    const std::size_t at = line.find(kLabel);
    if (at == std::string_view::npos)
      continue;
    std::int64_t count = 0;
    std::size_t pos = at + kLabel.size();
    bool digits = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' &&
           count < (std::int64_t{1} << 56)) {
      count = count * 10 + (line[pos] - '0');
      digits = true;
      ++pos;
    }
    if (digits)
      window.samples = count;
    break;
  }
  if (window.samples <= 0) {
    throw Error("FFmpeg volumedetect did not return loudness stats");
  }
  return window;
}

LoudnessStats combine_window_loudness(std::span<const WindowLoudness> windows) {
  LoudnessStats stats;
  double samples = 0.0;
  double energy = 0.0;
  for (const WindowLoudness& window : windows) {
    const auto n = static_cast<double>(window.samples);
    samples += n;
    energy += n * std::pow(10.0, window.mean_db / 10.0);
    if (!stats.max || window.max_db > *stats.max)
      stats.max = window.max_db;
  }
  if (samples > 0.0) {
    const double mean = 10.0 * std::log10(energy / samples);
    stats.mean = std::max(decimal_round(mean, 1), kMinusInfinityDb);
  }
  return stats;
}

LoudnessStats analyze_loudness_windows(const std::string& ffmpeg_path,
                                       const std::string& input_file,
                                       std::span<const TimeWindow> windows,
                                       bool audio_only,
                                       const WindowsObserver& observer) {
  std::vector<InputReading> readings;
  readings.reserve(windows.size());
  for (const TimeWindow& window : windows)
    readings.push_back(measurement_reading(window, audio_only));
  const ParallelOutcome outcome =
      run_ffmpeg_windows(ffmpeg_path, input_file, "volumedetect", readings,
                         windows.empty() ? 0.0 : windows.back().end, observer);
  if (outcome.failure)
    (void)read_loudness(*outcome.failure);  // throws with its status
  std::vector<WindowLoudness> measured;
  measured.reserve(outcome.runs.size());
  for (const RunOutcome& run : outcome.runs)
    measured.push_back(read_window_loudness(run));
  return combine_window_loudness(measured);
}

AutoParams calculate_auto_params(const LoudnessStats& stats) {
  const double mean_volume = stats.mean.value_or(default_real("thresholdDb"));
  const double max_volume = stats.max.value_or(mean_volume);
  const double dynamic_range = max_volume - mean_volume;
  double suggested_threshold = mean_volume - (dynamic_range * kRangeFactor);
  if (suggested_threshold > kUpperThresholdDb) {
    suggested_threshold = kUpperThresholdDb;
  }
  if (suggested_threshold < kLowerThresholdDb) {
    suggested_threshold = kLowerThresholdDb;
  }
  AutoParams params;
  params.threshold_db = suggested_threshold;
  params.min_silence_ms = kMinSilenceMs;
  params.in_padding_ms = kInPaddingMs;
  params.out_padding_ms = kOutPaddingMs;
  if (dynamic_range < kModerateRangeDb) {
    params.logic = "Low dynamic range detected.";
  } else if (dynamic_range < kHighRangeDb) {
    params.logic = "Moderate dynamic range detected.";
  } else {
    params.logic = "High dynamic range detected.";
  }
  return params;
}

AutoTuneResult run_auto_tune(const std::function<LoudnessStats()>& measure,
                             DetectionSettings& settings) {
  std::optional<double> measured_mean;
  std::string auto_logic;
  try {
    const LoudnessStats stats = measure();
    AutoParams params = calculate_auto_params(stats);
    settings.threshold_db = params.threshold_db;
    settings.min_silence_ms = params.min_silence_ms;
    settings.in_padding_ms = params.in_padding_ms;
    settings.out_padding_ms = params.out_padding_ms;
    auto_logic = std::move(params.logic);
    measured_mean = stats.mean;
  } catch (const std::exception&) {
    // Error is one of these. Interrupted deliberately is not, so the user's
    // break ends the run instead of turning into a fallback.
    set_fallback(settings);
    auto_logic = kFallbackLogic;
  }
  return auto_tune_record(measured_mean, settings, std::move(auto_logic));
}

std::string frame_level_filter() {
  // Resampling first makes the frames 50 ms long whatever the file's rate
  // and the band filters cheaper; the measurement's times are not used.
  return "aresample=16000," + speech_band_filter() +
         ",asetnsamples=n=800:p=0,astats=metadata=1:reset=1:measure_perchannel="
         "none:measure_overall=Peak_level,ametadata=print:key=lavfi.astats."
         "Overall.Peak_level";
}

std::vector<double> parse_frame_levels(std::string_view log_text) {
  std::vector<double> levels;
  for (std::string_view line : split_log_lines(log_text)) {
    for (std::size_t at = line.find(kPeakKey); at != std::string_view::npos;
         at = line.find(kPeakKey, at + 1)) {
      const std::size_t start = at + std::string_view(kPeakKey).size();
      std::size_t end = start;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
      const std::optional<double> level =
          parse_real_literal(line.substr(start, end - start));
      if (!level || std::isnan(*level))
        continue;
      levels.push_back(std::max(*level, kMinusInfinityDb));
    }
  }
  return levels;
}

std::vector<double> read_frame_levels(const RunOutcome& outcome) {
  if (outcome.exit_status != 0) {
    throw Error("FFmpeg astats failed with code " +
                std::to_string(outcome.exit_status));
  }
  std::vector<double> levels = parse_frame_levels(outcome.error_text);
  if (levels.empty()) {
    throw Error("FFmpeg astats did not return frame levels");
  }
  return levels;
}

std::vector<double> analyze_frame_levels(const std::string& ffmpeg_path,
                                         const std::string& input_file,
                                         const InputReading& reading,
                                         const ErrorObserver& observe_error) {
  return read_frame_levels(run_ffmpeg(
      ffmpeg_path, input_file, frame_level_filter(), reading, observe_error));
}

std::vector<double> analyze_frame_levels_windows(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, bool audio_only,
    const WindowsObserver& observer) {
  std::vector<InputReading> readings;
  readings.reserve(windows.size());
  for (const TimeWindow& window : windows)
    readings.push_back(measurement_reading(window, audio_only));
  ParallelOutcome outcome = run_ffmpeg_windows(
      ffmpeg_path, input_file, frame_level_filter(), readings,
      windows.empty() ? 0.0 : windows.back().end, observer);
  if (outcome.failure)
    (void)read_frame_levels(*outcome.failure);  // throws with its status
  std::vector<double> levels;
  for (RunOutcome& run : outcome.runs) {
    const std::vector<double> window_levels = read_frame_levels(run);
    std::string().swap(run.error_text);
    levels.insert(levels.end(), window_levels.begin(), window_levels.end());
  }
  return levels;
}

NoiseChoice choose_noise_threshold(std::vector<double> levels) {
  NoiseChoice choice;
  std::erase_if(levels, [](double level) { return std::isnan(level); });
  if (levels.empty())
    return choice;
  for (double& level : levels)
    level = std::max(level, kMinusInfinityDb);
  std::sort(levels.begin(), levels.end());
  choice.floor_db = quantile(levels, kFloorQuantile);
  choice.speech_db = quantile(levels, kSpeechQuantile);
  choice.threshold_db =
      std::max(choice.floor_db + kNoiseMarginDb, kLowestNoiseThresholdDb);
  choice.separated = choice.speech_db - choice.floor_db >= kMinSeparationDb;
  return choice;
}

AutoTuneResult run_noise_auto_tune(
    const std::function<std::vector<double>()>& measure,
    DetectionSettings& settings) {
  std::optional<double> measured_floor;
  std::string auto_logic;
  try {
    const NoiseChoice choice = choose_noise_threshold(measure());
    measured_floor = choice.floor_db;
    const std::string levels = "Noise floor " + db_text(choice.floor_db) +
                               ", speech " + db_text(choice.speech_db);
    if (choice.separated) {
      settings.threshold_db = choice.threshold_db;
      settings.min_silence_ms = kMinSilenceMs;
      settings.in_padding_ms = kInPaddingMs;
      settings.out_padding_ms = kOutPaddingMs;
      settings.speech_band = true;
      auto_logic = levels + ": threshold " + db_text(choice.threshold_db) +
                   " in the " + kBandText + " band";
    } else {
      set_fallback(settings);
      auto_logic = levels +
                   " do not separate: auto-tune fallback, using "
                   "conservative defaults.";
    }
  } catch (const std::exception&) {
    set_fallback(settings);
    measured_floor.reset();
    auto_logic = kNoiseFailureLogic;
  }
  return auto_tune_record(measured_floor, settings, std::move(auto_logic));
}

AutoTuneResult run_auto_tune(const std::string& ffmpeg_path,
                             const std::string& input_file,
                             DetectionSettings& settings,
                             const ErrorObserver& observe_error) {
  const InputReading reading{.audio_only = settings.audio_only};
  if (settings.auto_tune_method == AutoTuneMethod::kNoise) {
    return run_noise_auto_tune(
        [&] {
          return analyze_frame_levels(ffmpeg_path, input_file, reading,
                                      observe_error);
        },
        settings);
  }
  return run_auto_tune(
      [&] {
        return analyze_loudness(ffmpeg_path, input_file, reading,
                                observe_error);
      },
      settings);
}

AutoTuneResult run_auto_tune_windows(const std::string& ffmpeg_path,
                                     const std::string& input_file,
                                     std::span<const TimeWindow> windows,
                                     DetectionSettings& settings,
                                     const WindowsObserver& observer) {
  if (settings.auto_tune_method == AutoTuneMethod::kNoise) {
    return run_noise_auto_tune(
        [&] {
          return analyze_frame_levels_windows(ffmpeg_path, input_file, windows,
                                              settings.audio_only, observer);
        },
        settings);
  }
  return run_auto_tune(
      [&] {
        return analyze_loudness_windows(ffmpeg_path, input_file, windows,
                                        settings.audio_only, observer);
      },
      settings);
}

}  // namespace qs
