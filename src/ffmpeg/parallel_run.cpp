/*
 * Builds one FFmpeg command per reading, hands them all to run_children together, and turns the
 * results into either a full set of decoded logs or the first failing one. The windowed detection
 * is built on this: windows become readings, each log is parsed into silence ranges, and
 * join_window_silences merges them. Place k means the same window in each of these lists, so no
 * step may reorder or drop an entry.
 */
#include "ffmpeg/parallel_run.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ffmpeg/silence_log.h"
#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/process.h"

namespace qs {
namespace {

constexpr int kMostChildren = 16;

// Empties the child's logs as it decodes them, so it can be used only once per child. Swapping
// with a fresh string gives the raw buffer back at once, where clear() could keep its capacity;
// with many children and long logs, raw and decoded copies would otherwise add up.
RunOutcome outcome_of(ChildRun& child) {
  RunOutcome outcome;
  outcome.exit_status = child.exit_status;
  outcome.error_text = decode_output(child.err);
  std::string().swap(child.err);
  outcome.output_text = decode_output(child.out);
  std::string().swap(child.out);
  return outcome;
}

}  // namespace

int max_window_children() {
  return std::min(usable_processors(), kMostChildren);
}

InputProbe probe_input(const std::string& ffmpeg_path,
                       const std::string& input_file) {
  const std::vector<std::string> argv = {
      ffmpeg_path, "-hide_banner", "-nostdin", "-i",
      ffmpeg_input_argument(input_file, native_path_style())};
  ChildRun child = std::move(run_children(std::span(&argv, 1))[0]);
  throw_unless_exited(child);
  return parse_input_probe(decode_output(child.err));
}

ParallelOutcome run_ffmpeg_windows(const std::string& ffmpeg_path,
                                   const std::string& input_file,
                                   const std::string& filter_text,
                                   std::span<const InputReading> readings,
                                   double duration_sec,
                                   const WindowsObserver& observer) {
  std::vector<std::vector<std::string>> argvs;
  argvs.reserve(readings.size());
  for (const InputReading& reading : readings) {
    argvs.push_back(
        ffmpeg_arguments(ffmpeg_path, input_file, filter_text, reading));
  }
  if (observer.begin)
    observer.begin(reading_lengths(readings, duration_sec));
  std::vector<ChildRun> children = run_children(argvs, observer.observe);
  // The break first, then what kept a child from running to its end, then
  // the first window in order whose FFmpeg failed. A child stopped because
  // another failed is no failure of its own.
  for (const ChildRun& child : children) {
    // Both tests are needed: a child can also be stopped because another one failed, and throwing
    // Interrupted for that would hide the real failure, which the scan of exit statuses below
    // reports.
    if (child.outcome == ChildOutcome::kInterrupted && interrupt_requested())
      throw Interrupted{};
  }
  for (const ChildRun& child : children) {
    if (child.outcome == ChildOutcome::kNotStarted)
      throw Error(child.start_error);
    if (child.outcome == ChildOutcome::kWaitFailed)
      throw Error(child.wait_error);
  }
  ParallelOutcome result;
  for (ChildRun& child : children) {
    // If windows 0 to 3 end as status 0, stopped, status 1, status 1, the failure is window 2's,
    // and `runs` stays empty although window 0 finished.
    if (child.outcome == ChildOutcome::kExited && child.exit_status != 0) {
      result.failure = outcome_of(child);
      return result;
    }
  }
  for (ChildRun& child : children) {
    if (child.outcome != ChildOutcome::kExited) {
      // Stopped with no failure and no break: cannot happen; say so
      // rather than give a partial analysis.
      throw Error("FFmpeg run over a window was stopped");
    }
    result.runs.push_back(outcome_of(child));
  }
  return result;
}

WindowedDetection run_windowed_silencedetect(
    const std::string& ffmpeg_path, const std::string& input_file,
    std::span<const TimeWindow> windows, double duration_sec,
    double threshold_db, double min_silence_sec, bool audio_only,
    std::string_view pre_filter, const WindowsObserver& observer) {
  std::vector<InputReading> readings;
  readings.reserve(windows.size());
  for (const TimeWindow& window : windows)
    readings.push_back(detection_reading(window, audio_only));
  ParallelOutcome outcome = run_ffmpeg_windows(
      ffmpeg_path, input_file,
      filter_after(pre_filter,
                   silencedetect_filter(threshold_db, min_silence_sec)),
      readings, duration_sec, observer);
  WindowedDetection detection;
  // Only the status is passed on; the silences stay empty, even if some windows ran to their end.
  if (outcome.failure) {
    detection.exit_status = outcome.failure->exit_status;
    return detection;
  }
  std::vector<std::vector<TimeRange>> local(windows.size());
  for (std::size_t k = 0; k < windows.size(); ++k) {
    local[k] = parse_silence_ranges(outcome.runs[k].error_text,
                                    local_length(windows[k], duration_sec));
    // Each log is released as soon as its ranges are known, before the next one is parsed.
    std::string().swap(outcome.runs[k].error_text);
  }
  detection.silences = join_window_silences(windows, local);
  return detection;
}

}  // namespace qs
