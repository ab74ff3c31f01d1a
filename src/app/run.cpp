// The run sequence: command line and request, FFmpeg located, input checked,
// auto-tune, the detection run (and its input's streams), the log read, the
// analysis range completed, the ranges refined and the result document written.
// Every failure on the way ends in the one catch-all below, which writes the
// failure document.
#include "app/run.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/progress_display.h"
#include "request/request.h"
#include "autotune/autotune.h"
#include "base/error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "ffmpeg/input_streams.h"
#include "ffmpeg/locator.h"
#include "ffmpeg/parallel_run.h"
#include "ffmpeg/silence_log.h"
#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/standard_streams.h"
#include "refine/refine.h"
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
    write_document(failure_document("FFmpeg not found"));
    return;
  }
  if (!is_regular_file(input_file)) {
    throw_if_interrupted();
    write_document(failure_document("Input file not found"));
    return;
  }

  DetectionSettings& settings = request.settings;
  // With parallel, a first look at the input tells whether it is read in
  // windows at once; an input that would not gain keeps the single pass.
  std::optional<InputProbe> probe;
  if (settings.parallel) {
    probe = probe_input(*ffmpeg_path, input_file);
    if (!seeks_sample_exact(*probe))
      probe.reset();
  }
  auto windows_for = [&](double min_silence_sec) {
    return probe ? plan_windows(*probe->duration_sec, min_silence_sec,
                                max_window_children())
                 : std::vector<TimeWindow>();
  };

  // Gone, and the line blanked, before any document is written. A pass over
  // windows counts as one, all its windows together.
  ProgressDisplay progress(input_file, settings.auto_tune ? 2 : 1);
  std::optional<AutoTuneResult> auto_tune_result;
  if (settings.auto_tune) {
    const std::vector<TimeWindow> windows =
        windows_for(settings.min_silence_ms / 1000.0);
    if (windows.empty()) {
      auto_tune_result = run_auto_tune(*ffmpeg_path, input_file, settings,
                                       progress.next_pass());
    } else {
      auto_tune_result =
          run_auto_tune_windows(*ffmpeg_path, input_file, windows, settings,
                                progress.next_windowed_pass());
    }
  }
  throw_if_interrupted();

  const double min_silence_sec = settings.min_silence_ms / 1000.0;
  std::optional<double> duration_sec;
  std::vector<TimeRange> silences;
  if (const std::vector<TimeWindow> windows = windows_for(min_silence_sec);
      !windows.empty()) {
    WindowedDetection detection = run_windowed_silencedetect(
        *ffmpeg_path, input_file, windows, *probe->duration_sec,
        settings.threshold_db, min_silence_sec, settings.audio_only,
        settings.speech_band ? speech_band_filter() : std::string(),
        progress.next_windowed_pass());
    progress.clear();
    throw_if_interrupted();
    if (detection.exit_status != 0) {
      write_document(failure_document("FFmpeg error: exit code " +
                                      std::to_string(detection.exit_status)));
      return;
    }
    duration_sec = probe->duration_sec;
    silences = std::move(detection.silences);
  } else {
    // The captured texts go once the log is read; a long log is large.
    const RunOutcome result = run_silencedetect(
        *ffmpeg_path, input_file, settings.threshold_db, min_silence_sec,
        settings.speech_band ? speech_band_filter() : std::string(),
        InputReading{.audio_only = settings.audio_only}, progress.next_pass());
    progress.clear();
    throw_if_interrupted();
    // Before the exit status: FFmpeg may end with a failure or with
    // nothing for a file it had no audio to filter in.
    if (input_lists_no_audio(result.error_text)) {
      write_document(failure_document("Input file has no audio stream"));
      return;
    }
    if (result.exit_status != 0) {
      write_document(failure_document("FFmpeg error: exit code " +
                                      std::to_string(result.exit_status)));
      return;
    }
    const std::string& log_text = result.error_text;
    duration_sec = parse_duration_seconds(log_text);
    silences = parse_silence_ranges(log_text, duration_sec);
  }

  // A value the request gave is never replaced by the media's.
  AnalysisRange& range = request.analysis_range;
  if (!range.duration && duration_sec)
    range.duration = duration_sec;
  if (!range.end && range.duration)
    range.end = range.start + *range.duration;
  const std::optional<double> total_duration =
      range.duration ? range.duration : duration_sec;

  silences = refine_silences(silences, settings.out_padding_ms,
                             settings.in_padding_ms, settings.merge_gap_ms,
                             settings.min_keep_ms, total_duration);

  // The same line as write_document(build_response(...)), without building
  // the tree of values for every range.
  const std::string line =
      result_document_line(input_file, silences, range, request.work_area_info,
                           settings, auto_tune_result);
  throw_if_interrupted();
  write_standard_output(line);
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
    message = "unexpected failure";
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
