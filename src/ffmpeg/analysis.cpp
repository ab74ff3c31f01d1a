#include "ffmpeg/analysis.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/real.h"
#include "ffmpeg/input_dump.h"
#include "ffmpeg/silence_log.h"

namespace qs {
namespace {

std::vector<InputReading> readings_of(
    std::span<const TimeWindow> plan,
    InputReading (*reading)(const TimeWindow&)) {
  std::vector<InputReading> readings;
  readings.reserve(plan.size());
  for (const TimeWindow& window : plan)
    readings.push_back(reading(window));
  return readings;
}

PassOutcome measurement_pass(const FfmpegInput& input,
                             std::span<const TimeWindow> plan,
                             const std::string& filter,
                             const PassObserver& observer) {
  return run_pass(input, filter, readings_of(plan, measurement_reading),
                  planned_duration(plan), observer);
}

// The exit status is judged before the log is read.
void throw_if_failed(const PassOutcome& pass, std::string_view name) {
  if (pass.failure) {
    throw Error("FFmpeg " + std::string(name) + " failed with code " +
                std::to_string(pass.failure->exit_status));
  }
}

constexpr const char* kNoLoudness =
    "FFmpeg volumedetect did not return loudness stats";

}  // namespace

Detection detect_silences(const FfmpegInput& input,
                          std::span<const TimeWindow> plan,
                          const SilenceFilter& filter,
                          const PassObserver& observer) {
  const std::string filter_text = filter_after(
      filter.speech_band ? speech_band_filter() : std::string(),
      silencedetect_filter(filter.threshold_db, filter.min_silence_sec));
  Detection detection = read_detection(
      plan, run_pass(input, filter_text, readings_of(plan, detection_reading),
                     planned_duration(plan), observer));
  if (detection.status == Detection::Status::kWindowUnread)
    return detect_silences(input, single_pass_plan(), filter, observer);
  return detection;
}

Detection read_detection(std::span<const TimeWindow> plan, PassOutcome pass) {
  Detection detection;
  const RunOutcome& first = pass.failure ? *pass.failure : pass.runs.front();
  const InputDump dump = read_input_dump(first.error_text);
  if (lists_no_audio(dump)) {
    detection.status = Detection::Status::kNoAudio;
    return detection;
  }
  if (pass.failure) {
    detection.status = Detection::Status::kFailed;
    detection.exit_status = pass.failure->exit_status;
    return detection;
  }
  detection.duration_sec = dump.duration_sec;
  std::vector<std::vector<TimeRange>> local(plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) {
    std::string& log_text = pass.runs[k].error_text;
    const std::optional<double> duration =
        k == 0 ? dump.duration_sec : parse_duration_seconds(log_text);
    if (plan.size() > 1 && !window_was_read(plan[k], log_text, duration)) {
      detection.status = Detection::Status::kWindowUnread;
      return detection;
    }
    local[k] = parse_silence_ranges(log_text, local_length(plan[k], duration));
    std::string().swap(log_text);  // a long log is large
  }
  detection.silences = join_window_silences(plan, local);
  return detection;
}

LoudnessStats combine_window_loudness(std::span<const WindowLoudness> windows) {
  LoudnessStats stats;
  double samples = 0.0;
  double energy = 0.0;
  for (const WindowLoudness& window : windows) {
    if (window.samples <= 0)
      continue;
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

LoudnessStats measure_loudness(const FfmpegInput& input,
                               std::span<const TimeWindow> plan,
                               const PassObserver& observer) {
  return read_loudness(measurement_pass(input, plan, "volumedetect", observer));
}

LoudnessStats read_loudness(const PassOutcome& pass) {
  throw_if_failed(pass, "volumedetect");
  LoudnessStats stats;
  if (pass.runs.size() == 1) {
    // One pass's statistics stand as volumedetect printed them.
    stats = parse_loudness_log(pass.runs[0].error_text);
  } else {
    std::vector<WindowLoudness> windows;
    windows.reserve(pass.runs.size());
    for (const RunOutcome& run : pass.runs) {
      const std::optional<std::int64_t> samples =
          parse_sample_count(run.error_text);
      if (!samples)
        throw Error(kNoLoudness);
      WindowLoudness window{.samples = *samples};
      if (window.samples > 0) {
        const LoudnessStats own = parse_loudness_log(run.error_text);
        if (!own.max || !own.mean)
          throw Error(kNoLoudness);
        window.mean_db = *own.mean;
        window.max_db = *own.max;
      }
      windows.push_back(window);
    }
    stats = combine_window_loudness(windows);
  }
  if (!stats.max || !stats.mean)
    throw Error(kNoLoudness);
  return stats;
}

std::vector<double> measure_frame_levels(const FfmpegInput& input,
                                         std::span<const TimeWindow> plan,
                                         const PassObserver& observer) {
  return read_frame_levels(
      measurement_pass(input, plan, frame_level_filter(), observer));
}

std::vector<double> read_frame_levels(PassOutcome pass) {
  throw_if_failed(pass, "astats");
  std::vector<double> levels;
  for (RunOutcome& run : pass.runs) {
    const std::vector<double> window_levels =
        parse_frame_levels(run.error_text);
    std::string().swap(run.error_text);
    levels.insert(levels.end(), window_levels.begin(), window_levels.end());
  }
  if (levels.empty())
    throw Error("FFmpeg astats did not return frame levels");
  return levels;
}

}  // namespace qs
