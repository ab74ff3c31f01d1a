// The run sequence. Every failure on the way ends in the one catch-all
// below, which writes the failure document.
#include "app/run.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/progress_display.h"
#include "autotune/autotune.h"
#include "base/error.h"
#include "base/failure.h"
#include "ffmpeg/analysis.h"
#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/input_dump.h"
#include "ffmpeg/locator.h"
#include "ffmpeg/window_plan.h"
#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/standard_streams.h"
#include "refine/refine.h"
#include "request/request.h"
#include "result/document.h"

namespace qs {
namespace {

// The help text and usage lines with the line ends of the documents.
std::string with_line_ends(std::string text) {
  const std::string_view line_end = standard_line_end();
  if (line_end == "\n")
    return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out += line_end;
    else
      out += c;
  }
  return out;
}

// With parallel, a first look at the input chooses the plan: windows over
// the duration it gives when the input's seeking lands on the sample;
// nullopt keeps the single pass.
std::optional<double> windows_duration(const FfmpegInput& input,
                                       bool split_into_windows) {
  if (!split_into_windows)
    return std::nullopt;
  const InputDump dump = read_input_dump(first_look_log(input));
  return seeks_sample_exact(dump) ? dump.duration_sec : std::nullopt;
}

// The plan depends on the minimum silence, which auto-tune may change
// between the passes.
std::vector<TimeWindow> plan_for(std::optional<double> windows_duration,
                                 double min_silence_ms) {
  if (!windows_duration)
    return single_pass_plan();
  return plan_windows(*windows_duration, min_silence_ms / 1000.0,
                      children_at_once());
}

// Puts the chosen settings in force; the document's options show them.
void put_in_force(const Tuning& tuning, DetectionSettings& settings) {
  settings.threshold_db = tuning.threshold_db;
  settings.min_silence_ms = tuning.min_silence_ms;
  settings.in_padding_ms = tuning.in_padding_ms;
  settings.out_padding_ms = tuning.out_padding_ms;
}

// The failure document's message of a detection that did not end in kDone.
std::optional<std::string> failure_message(const Detection& detection) {
  switch (detection.status) {
  case Detection::Status::kNoAudio:
    return failure_text(Failure::kNoAudio);
  case Detection::Status::kFailed:
    return failure_text(Failure::kFfmpegExit, detection.exit_status);
  case Detection::Status::kInputUnread:
    return failure_text(Failure::kInputNotRead);
  case Detection::Status::kWindowUnread:
    // The analyses read the whole file instead; never a partial result.
    throw Error(failure_text(Failure::kWindowUnread));
  case Detection::Status::kDone:
    break;
  }
  return std::nullopt;
}

// The range completed by the media's duration: a value the request gave is
// never replaced. Gives the total duration the refinement closes at.
std::optional<double> complete_range(AnalysisRange& range,
                                     std::optional<double> duration_sec) {
  if (!range.duration && duration_sec)
    range.duration = duration_sec;
  if (!range.end && range.duration)
    range.end = range.start + *range.duration;
  return range.duration ? range.duration : duration_sec;
}

// The analysis once FFmpeg and the input are known: auto-tune, the
// detection, the range completed and the ranges refined, the document.
void analyse(const FfmpegInput& input, Request request) {
  DetectionSettings& settings = request.settings;
  const std::optional<double> over =
      windows_duration(input, settings.split_into_windows);
  const AnalysisPasses passes = analysis_passes(settings);
  // Gone, and the line blanked, before any document is written.
  ProgressDisplay progress(input.input_file, passes.counted, passes.may_follow,
                           settings.progress_events);
  std::optional<AutoTuneResult> auto_tune_result;
  bool speech_band = false;
  std::optional<Detection> detection;
  if (passes.measurement) {
    AutoTuneOutcome tuned = run_auto_tune(
        input, *passes.measurement, plan_for(over, settings.min_silence_ms),
        progress.next_pass());
    put_in_force(tuned.tuning, settings);
    speech_band = tuned.tuning.speech_band;
    auto_tune_result = std::move(tuned.tuning.record);
    if (passes.measurement_detects)
      detection = std::move(tuned.detection);
  }
  throw_if_interrupted();
  if (!detection) {
    detection = detect_silences(
        input, plan_for(over, settings.min_silence_ms),
        SilenceFilter{.threshold_db = settings.threshold_db,
                      .min_silence_sec = settings.min_silence_ms / 1000.0,
                      .speech_band = speech_band},
        progress.next_pass());
  }
  progress.clear();
  throw_if_interrupted();
  progress.finish();
  if (const std::optional<std::string> message = failure_message(*detection)) {
    write_document(failure_document(*message));
    return;
  }
  const std::optional<double> total_duration =
      complete_range(request.analysis_range, detection->duration_sec);
  const std::vector<TimeRange> silences = refine_silences(
      detection->silences, settings.out_padding_ms, settings.in_padding_ms,
      settings.merge_gap_ms, settings.min_keep_ms, total_duration);
  // The same line as write_document(build_response(...)), without building
  // the tree of values for every range.
  const std::string line =
      result_document_line(input.input_file, silences, request.analysis_range,
                           request.work_area_info, settings, auto_tune_result);
  throw_if_interrupted();
  write_standard_output(line);
}

void run_sequence(const std::string& prog, std::span<const std::string> words) {
  ParseOutcome parsed =
      parse_command_line(words, prog, standard_output_width());
  if (!parsed.args) {
    if (!parsed.standard_output.empty())
      write_standard_output(with_line_ends(std::move(parsed.standard_output)));
    if (!parsed.standard_error.empty())
      write_standard_error(with_line_ends(std::move(parsed.standard_error)));
    throw ParserExit{parsed.exit_status};
  }
  const CommandLine& args = *parsed.args;
  const std::string& input_file = args.input_file;

  Request request = normalize_request(parse_payload(select_payload(args)));
  throw_if_interrupted();

  const std::optional<std::string> ffmpeg_path =
      find_ffmpeg(hint_path(request.ffmpeg_hint));
  throw_if_interrupted();
  if (!ffmpeg_path) {
    write_document(failure_document(failure_text(Failure::kFfmpegNotFound)));
    return;
  }
  if (!is_regular_file(input_file)) {
    throw_if_interrupted();
    write_document(failure_document(failure_text(Failure::kInputNotFound)));
    return;
  }

  analyse(FfmpegInput{.ffmpeg_path = *ffmpeg_path,
                      .input_file = input_file,
                      .audio_only = request.settings.audio_only},
          std::move(request));
}

}  // namespace

int run_program(const std::string& prog, std::span<const std::string> words) {
  std::string message;
  try {
    run_sequence(prog, words);
    return 0;
  } catch (const ParserExit& exit) {
    message = std::to_string(exit.status);
  } catch (const Interrupted&) {
    message.clear();
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = failure_text(Failure::kUnexpected);
  }
  try {
    write_document(failure_document(message));
    return 0;
  } catch (const std::exception& error) {
    write_standard_error(
        prog + ": cannot write the failure document: " + error.what() + "\n");
  } catch (...) {
  }
  return 1;
}

}  // namespace qs
