#include "ffmpeg/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/failure.h"
#include "base/real.h"
#include "ffmpeg/input_dump.h"
#include "ffmpeg/log_text.h"
#include "ffmpeg/silence_log.h"

namespace qs {
namespace {

// Keeps the plan's order, which the readers rely on when they pair runs[k] with plan[k].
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
void throw_if_failed(const PassOutcome& pass, Failure failure) {
  if (pass.failure)
    throw Error(failure_text(failure, pass.failure->exit_status));
}

[[noreturn]] void throw_failure(Failure failure) {
  throw Error(failure_text(failure));
}

}  // namespace

Detection detect_silences(const FfmpegInput& input,
                          std::span<const TimeWindow> plan,
                          const SilenceFilter& filter,
                          const PassObserver& observer) {
  // The band filters must come before silencedetect in the chain, or it would judge the unfiltered
  // sound.
  const std::string filter_text = filter_after(
      filter.speech_band ? speech_band_filter() : std::string(),
      silencedetect_filter(filter.threshold_db, filter.min_silence_sec));
  Detection detection = read_detection(
      plan, run_pass(input, filter_text, readings_of(plan, detection_reading),
                     planned_duration(plan), observer));
  // This recurses once at most: read_detection gives kWindowUnread only for a plan of more than
  // one window. The second pass calls observer.begin again, with the single reading.
  if (detection.status == Detection::Status::kWindowUnread)
    return detect_silences(input, single_pass_plan(), filter, observer);
  return detection;
}

namespace {

// FFmpeg's dump of an input it opened begins with a line "Input #0, ...".
bool names_an_input(std::string_view log_text) {
  return log_text.starts_with("Input #") ||
         log_text.find("\nInput #") != std::string_view::npos;
}

// What the pass says before its log is read for the analysis: no audio, then
// the exit status, then whether FFmpeg read the input, else kDone with the
// media duration.
PassStatus pass_status(const PassOutcome& pass) {
  PassStatus status;
  const RunOutcome& first = pass.failure ? *pass.failure : pass.runs.front();
  const InputDump dump = read_input_dump(first.error_text);
  if (lists_no_audio(dump)) {
    status.status = PassStatus::Status::kNoAudio;
  } else if (pass.failure) {
    status.status = PassStatus::Status::kFailed;
    status.exit_status = pass.failure->exit_status;
  } else if (!names_an_input(first.error_text)) {
    status.status = PassStatus::Status::kInputUnread;
  } else {
    status.duration_sec = dump.duration_sec;
  }
  return status;
}

}  // namespace

Detection read_detection(std::span<const TimeWindow> plan, PassOutcome pass) {
  Detection detection{pass_status(pass), {}};
  if (detection.status != Detection::Status::kDone)
    return detection;
  std::vector<std::vector<TimeRange>> local(plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) {
    std::string& log_text = pass.runs[k].error_text;
    const std::optional<double> duration =
        k == 0 ? detection.duration_sec : parse_duration_seconds(log_text);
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
    // Without this skip an empty window's default 0.0 dB would become the maximum.
    if (window.samples <= 0)
      continue;
    const auto n = static_cast<double>(window.samples);
    samples += n;
    // Decibels cannot be averaged directly, so each mean goes back to a power first. 1000 samples
    // at -20 dB and 3000 at -30 dB give 10 + 3 = 13; 13 / 4000 is 0.00325, or -24.9 dB, where
    // averaging the decibels by weight would give -27.5.
    energy += n * std::pow(10.0, window.mean_db / 10.0);
    if (!stats.max || window.max_db > *stats.max)
      stats.max = window.max_db;
  }
  // With no samples the division would be 0 / 0, so the mean stays unset.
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
  throw_if_failed(pass, Failure::kVolumedetectExit);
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
        throw_failure(Failure::kNoLoudness);
      WindowLoudness window{.samples = *samples};
      if (window.samples > 0) {
        const LoudnessStats own = parse_loudness_log(run.error_text);
        if (!own.max || !own.mean)
          throw_failure(Failure::kNoLoudness);
        window.mean_db = *own.mean;
        window.max_db = *own.max;
      }
      windows.push_back(window);
    }
    stats = combine_window_loudness(windows);
  }
  if (!stats.max || !stats.mean)
    throw_failure(Failure::kNoLoudness);
  return stats;
}

std::vector<double> measure_frame_levels(const FfmpegInput& input,
                                         std::span<const TimeWindow> plan,
                                         const PassObserver& observer) {
  return read_frame_levels(
      measurement_pass(input, plan, frame_level_filter(), observer));
}

std::vector<double> read_frame_levels(PassOutcome pass) {
  throw_if_failed(pass, Failure::kAstatsExit);
  std::vector<double> levels;
  for (RunOutcome& run : pass.runs) {
    const std::vector<double> window_levels =
        parse_frame_levels(run.error_text);
    std::string().swap(run.error_text);
    levels.insert(levels.end(), window_levels.begin(), window_levels.end());
  }
  if (levels.empty())
    throw_failure(Failure::kNoFrameLevels);
  return levels;
}

namespace {

// The grid point of a window's child's first value: it reads from before
// the window's start.
std::int64_t first_point(const TimeWindow& window) {
  return envelope_point(envelope_reading(window).seek_sec.value_or(0.0));
}

// The values of window k's child, when its output can be believed and they
// reach the window's end; nullopt otherwise.
std::optional<std::vector<EnvelopeValue>> window_values(
    std::span<const TimeWindow> plan, std::size_t k, const RunOutcome& run,
    std::optional<double> duration) {
  // The count first: other bytes are rejected before any value is made.
  const std::optional<std::int64_t> counted =
      parse_envelope_count(run.error_text);
  constexpr std::size_t kValueBytes = 8;
  if (!counted ||
      std::cmp_not_equal(run.output_text.size() / kValueBytes, *counted)) {
    return std::nullopt;
  }
  std::optional<std::vector<EnvelopeValue>> values =
      parse_envelope_values(run.output_text);
  if (!values)
    return std::nullopt;
  const auto size = static_cast<std::int64_t>(values->size());
  if (plan.size() == 1)
    return values;
  const TimeWindow& window = plan[k];
  const std::int64_t from = first_point(window);
  const std::optional<double> end =
      !window.last ? std::optional(window.end) : duration;
  if (end ? from + size + 1 < envelope_point(*end) : size == 0)
    return std::nullopt;
  return values;
}

// Appends a child's values of grid points [begin, end) that hold audio; its
// value j lies at grid point from + j.
void append_values(std::span<const EnvelopeValue> values, std::int64_t from,
                   std::int64_t begin, std::int64_t end,
                   LevelEnvelope& envelope) {
  // A frame of which half holds audio or more is one silencedetect sees.
  constexpr float kHeld = 0.5F;
  std::int64_t next_point = -1;  // the point after the last value appended
  if (!envelope.runs.empty()) {
    const EnvelopeRun& last = envelope.runs.back();
    next_point = last.point +
                 static_cast<std::int64_t>(envelope.power.size() - last.first);
  }
  for (std::int64_t point = std::max(begin, from);
       point < end && point - from < std::ssize(values); ++point) {
    const EnvelopeValue& value = values[static_cast<std::size_t>(point - from)];
    if (!(value.presence >= kHeld))
      continue;
    if (point != next_point)
      envelope.runs.push_back({envelope.power.size(), point});
    envelope.power.push_back(value.power);
    next_point = point + 1;
  }
}

}  // namespace

double timeline_seconds(std::span<const EnvelopeRun> runs, double seconds) {
  const double along = seconds * kEnvelopeRate;
  const auto after = std::upper_bound(
      runs.begin(), runs.end(), along, [](double x, const EnvelopeRun& run) {
        return x < static_cast<double>(run.first);
      });
  if (after == runs.begin())
    return seconds;
  const EnvelopeRun& run = *(after - 1);
  return (static_cast<double>(run.point) +
          (along - static_cast<double>(run.first))) /
         kEnvelopeRate;
}

LevelEnvelope read_envelope(std::span<const TimeWindow> plan,
                            PassOutcome pass) {
  LevelEnvelope envelope{pass_status(pass), {}, {}};
  if (envelope.status != PassStatus::Status::kDone)
    return envelope;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const std::optional<std::vector<EnvelopeValue>> values =
        window_values(plan, k, pass.runs[k], envelope.duration_sec);
    std::string().swap(pass.runs[k].output_text);
    if (!values) {
      envelope.status = PassStatus::Status::kWindowUnread;
      envelope.power.clear();
      envelope.runs.clear();
      return envelope;
    }
    const TimeWindow& window = plan[k];
    const std::int64_t from = first_point(window);
    const std::int64_t begin = k == 0 ? 0 : envelope_point(window.start);
    const std::int64_t end = window.last
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : envelope_point(window.end);
    append_values(*values, from, begin, end, envelope);
  }
  return envelope;
}

LevelEnvelope measure_envelope(const FfmpegInput& input,
                               std::span<const TimeWindow> plan,
                               const PassObserver& observer) {
  LevelEnvelope envelope =
      read_envelope(plan, run_pass(input, level_envelope_filter(),
                                   readings_of(plan, envelope_reading),
                                   planned_duration(plan), observer,
                                   PassOutput::kFloatSamples));
  if (envelope.status == PassStatus::Status::kWindowUnread && plan.size() > 1)
    return measure_envelope(input, single_pass_plan(), observer);
  return envelope;
}

}  // namespace qs
