#include "ffmpeg/ffmpeg_run.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/envelope_rate.h"
#include "base/error.h"
#include "base/real.h"
#include "base/unicode.h"
#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/process.h"

namespace qs {
namespace {

constexpr int kMostAtOnce = 16;

bool is_scheme_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

std::string ffmpeg_input_argument(std::string_view input_path,
                                  PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  // The empty test must come first, as front() on an empty view is undefined. A leading separator
  // already rules out a protocol name.
  if (input_path.empty() || input_path.front() == '/' ||
      (windows && input_path.front() == '\\')) {
    return std::string(input_path);
  }
  // FFmpeg itself takes a letter and a colon as a drive on Windows.
  if (windows && input_path.size() >= 2 && is_ascii_letter(input_path[0]) &&
      input_path[1] == ':') {
    return std::string(input_path);
  }
  // Finds where a protocol name would end. "take:1.wav" stops at its colon and gets the prefix;
  // "my take:1.wav" stops at the space and is left alone. "subfile," stops at its comma, so its
  // colon is searched for from there on.
  std::size_t scheme_end = 0;
  while (scheme_end < input_path.size() &&
         is_scheme_char(input_path[scheme_end])) {
    ++scheme_end;
  }
  // FFmpeg reads "-" as standard input, "name:rest" as a protocol URL and
  // "subfile,...:..." as its subfile protocol.
  const bool protocol_like =
      input_path == "-" ||
      (scheme_end < input_path.size() && input_path[scheme_end] == ':') ||
      (input_path.starts_with("subfile,") &&
       input_path.find(':', scheme_end + 1) != std::string_view::npos);
  if (!protocol_like) {
    return std::string(input_path);
  }
  // The separator now comes before any colon, so FFmpeg finds no protocol name; "-" becomes "./-",
  // an ordinary file.
  return (windows ? ".\\" : "./") + std::string(input_path);
}

std::vector<std::string> ffmpeg_arguments(const FfmpegInput& input,
                                          const std::string& filter_text,
                                          const InputReading& reading,
                                          PassOutput output) {
  std::vector<std::string> argv = {input.ffmpeg_path, "-hide_banner",
                                   "-nostdin"};
  // FFmpeg applies options to the next file named, so the seek and the length must stand before
  // "-i" to limit what is read; after it they would apply to the output.
  if (reading.seek_sec) {
    argv.insert(argv.end(), {"-ss", real_text(*reading.seek_sec)});
  }
  if (reading.length_sec) {
    argv.insert(argv.end(), {"-t", real_text(*reading.length_sec)});
  }
  argv.insert(
      argv.end(),
      {"-i", ffmpeg_input_argument(input.input_file, native_path_style()),
       "-af", filter_text});
  // An output option, so it has to come after the input and before the final "-".
  if (input.audio_only) {
    argv.insert(argv.end(), {"-c:v", "copy"});
  }
  argv.insert(
      argv.end(),
      {"-f", output == PassOutput::kFloatSamples ? "f32le" : "null", "-"});
  return argv;
}

std::string silencedetect_filter(double threshold_db, double min_silence_sec) {
  return "silencedetect=noise=" + real_text(threshold_db) +
         "dB:d=" + real_text(min_silence_sec);
}

std::string speech_band_filter() {
  return finite_samples_filter() +
         ",highpass=f=100:threads=1,lowpass=f=4000:threads=1";
}

std::string finite_samples_filter() {
  return "aeval=if(lt(abs(val(ch))\\,1e10)\\,val(ch)\\,0):c=same";
}

std::string filter_after(std::string_view chain, std::string filter) {
  // Without this an empty chain would leave a comma at the front, and so a filter without a name.
  if (chain.empty())
    return filter;
  return std::string(chain) + "," + std::move(filter);
}

std::string frame_level_filter() {
  // Resampling first makes the frames 50 ms long whatever the file's rate
  // and the band filters cheaper; the measurement's times are not used.
  return "aresample=16000," + speech_band_filter() +
         ",asetnsamples=n=800:p=0,astats=metadata=1:reset=1:measure_perchannel="
         "none:measure_overall=Peak_level:threads=1,ametadata=print:key=lavfi."
         "astats.Overall.Peak_level";
}

std::string level_envelope_filter() {
  return "aresample=16000,"
         "aeval=if(lt(abs(val(ch))\\,1e10)\\,clip(val(ch)\\,-1\\,1)\\,0):c="
         "same,"
         "highpass=f=100:threads=1,highshelf=f=4000:g=-12:threads=1,"
         "aeval=val(ch)*val(ch):c=same,"
         "aresample=ochl=mono:rematrix_maxval=1,aeval=val(0)|1,aresample=" +
         std::to_string(kEnvelopeRate) +
         ":filter_size=4:async=1:min_hard_comp=0.005:first_pts=0,"
         "aeval=max(val(0)\\,0)|clip(val(1)\\,0\\,1),"
         "astats=measure_perchannel=none:measure_overall=Number_of_samples:"
         "threads=1";
}

int children_at_once() {
  return std::min(usable_processors(), kMostAtOnce);
}

namespace {

// Each raw buffer goes as soon as its text is made; a log may be large.
RunOutcome outcome_of(ChildRun& child,
                      PassOutput output = PassOutput::kDiscarded) {
  // Empties the child's buffers as it goes, so it can be called only once for each child.
  RunOutcome outcome;
  outcome.exit_status = child.exit_status;
  outcome.error_text = decode_output_text(child.err);
  std::string().swap(child.err);
  if (output == PassOutput::kFloatSamples) {
    // Float samples are not text, and decoding them could change their bytes.
    outcome.output_text = std::move(child.out);
  } else {
    outcome.output_text = decode_output_text(child.out);
  }
  std::string().swap(child.out);
  return outcome;
}

// The break first, then what kept a child from running to its end. A child
// stopped because another failed is no failure of its own.
void throw_unless_every_child_ran(const std::vector<ChildRun>& children) {
  // A loop of its own, so that a break wins even over an earlier child that could not start.
  for (const ChildRun& child : children) {
    if (child.outcome == ChildOutcome::kInterrupted && interrupt_requested())
      throw Interrupted{};
  }
  for (const ChildRun& child : children) {
    if (child.outcome == ChildOutcome::kNotStarted)
      throw Error(child.start_error);
    if (child.outcome == ChildOutcome::kWaitFailed)
      throw Error(child.wait_error);
  }
}

}  // namespace

PassOutcome run_pass(const FfmpegInput& input, const std::string& filter_text,
                     std::span<const InputReading> readings,
                     std::optional<double> duration_sec,
                     const PassObserver& observer, PassOutput output) {
  std::vector<std::vector<std::string>> argvs;
  argvs.reserve(readings.size());
  for (const InputReading& reading : readings)
    argvs.push_back(ffmpeg_arguments(input, filter_text, reading, output));
  // Called before any child starts, so the observer knows the readings when the first piece of log
  // arrives.
  if (observer.begin)
    observer.begin(readings, duration_sec);
  std::vector<ChildRun> children = run_children(
      argvs, observer.observe, static_cast<std::size_t>(children_at_once()));
  // Has to come before the exit statuses are looked at, since a child that never started has none
  // to judge.
  throw_unless_every_child_ran(children);
  PassOutcome pass;
  for (ChildRun& child : children) {
    // Only a child that ended by itself can be the failure; one that was stopped is passed over.
    // With outcomes 0, 1 and stopped, `failure` holds the second child and `runs` stays empty, so
    // callers must look at `failure` first.
    if (child.outcome == ChildOutcome::kExited && child.exit_status != 0) {
      pass.failure = outcome_of(child, output);
      return pass;
    }
  }
  pass.runs.reserve(children.size());
  for (ChildRun& child : children) {
    // Stopped with no failure and no reason of its own: only the break does
    // that, whatever became of its flag.
    if (child.outcome != ChildOutcome::kExited)
      throw Interrupted{};
    pass.runs.push_back(outcome_of(child, output));
  }
  return pass;
}

std::string first_look_log(const FfmpegInput& input) {
  const std::vector<std::vector<std::string>> argv = {
      {input.ffmpeg_path, "-hide_banner", "-nostdin", "-i",
       ffmpeg_input_argument(input.input_file, native_path_style())}};
  std::vector<ChildRun> child = run_children(argv);
  throw_unless_every_child_ran(child);
  // Here the child started and its wait did not fail, yet it did not end by itself, so its log may
  // be cut off and is not returned.
  if (child[0].outcome != ChildOutcome::kExited)
    throw Interrupted{};
  return outcome_of(child[0]).error_text;
}

}  // namespace qs
