// One FFmpeg run over the whole input file with one audio filter: the
// argument vector, the capture and the decoding of what FFmpeg writes.
#ifndef QS_FFMPEG_FFMPEG_RUN_H_
#define QS_FFMPEG_FFMPEG_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "os/process.h"

namespace qs {

// Given each piece of FFmpeg's standard error as it arrives.
using ErrorObserver = std::function<void(std::string_view bytes)>;

struct RunOutcome {
  std::int64_t exit_status = 0;  // not judged here
  std::string error_text;        // the log: decoded, no CR
  std::string output_text;       // decoded the same way; nobody reads it
};

// The input path as FFmpeg must see it to open that file: a relative "-" or
// a name whose leading run of letters, digits, "+", "-" and "." ends in a
// colon (FFmpeg would take a protocol; "subfile,...:..." too) gets "./"
// (".\" on Windows) in front; on Windows a single letter and a colon is a
// drive and stays as it is.
[[nodiscard]] std::string ffmpeg_input_argument(std::string_view input_path,
                                                PathStyle style);

// What one run reads of the input. The defaults read all of it as FFmpeg
// chooses, which gives the ten words below.
struct InputReading {
  // "-c:v copy" after the filter: the video stream FFmpeg picks goes to the
  // null output as packets, never decoded. Subtitles and data never reach
  // the null output at all. The input's streams are listed in the log as
  // before, and a file without audio runs as it does without this.
  bool audio_only = false;
  std::optional<double> seek_sec = std::nullopt;    // "-ss" before "-i"
  std::optional<double> length_sec = std::nullopt;  // "-t" before "-i"
};

// The ten words: program, -hide_banner, -nostdin, -i, input, -af, filter,
// -f, null, -. A seek and a length go before -i, audio_only's two words
// after the filter.
[[nodiscard]] std::vector<std::string> ffmpeg_arguments(
    const std::string& ffmpeg_path, const std::string& input_file,
    const std::string& filter_text, const InputReading& reading = {});

// "silencedetect=noise={threshold}dB:d={min_silence}" with real texts.
[[nodiscard]] std::string silencedetect_filter(double threshold_db,
                                               double min_silence_sec);

// The speech band, 100 Hz to 4 kHz, as a filter chain to put in front of
// another filter: "highpass=f=100,lowpass=f=4000". Both are two-pole
// Butterworth sections; their group delay stays below 1 ms from 180 Hz up
// (0.33 ms at 300 Hz, 0.08 ms at 1 kHz), so the times FFmpeg reports after
// them are those of the unfiltered audio to well within a millisecond. After
// sound that stops abruptly at full level they ring for a few milliseconds,
// which can move the start of a silence that much later, never earlier.
[[nodiscard]] std::string speech_band_filter();

// `chain` and `filter` joined by a comma, or `filter` alone when `chain` is
// empty.
[[nodiscard]] std::string filter_after(std::string_view chain,
                                       std::string filter);

// Bytes decoded as UTF-8 (one U+FFFD per maximal ill-formed subpart), then
// CR LF and lone CR turned into LF.
[[nodiscard]] std::string decode_output(std::string_view bytes);

// Passes a child that ran to its exit; throws Error with the system's text
// for one that could not start or whose wait failed, Interrupted for one the
// user's break ended. Every FFmpeg run's outcome goes through it.
void throw_unless_exited(const ChildRun& child);

// Runs FFmpeg with the filter. Throws Error with the system's text when it
// cannot start (naming the program path on POSIX) or when the wait for its
// end fails, Interrupted on the user's break. `observe_error` sees FFmpeg's
// log as it arrives (run_child).
[[nodiscard]] RunOutcome run_ffmpeg(const std::string& ffmpeg_path,
                                    const std::string& input_file,
                                    const std::string& filter_text,
                                    const InputReading& reading = {},
                                    const ErrorObserver& observe_error = {});

// The detection run; `pre_filter` (a filter chain such as
// speech_band_filter(), or empty) goes in front of silencedetect.
[[nodiscard]] RunOutcome run_silencedetect(
    const std::string& ffmpeg_path, const std::string& input_file,
    double threshold_db, double min_silence_sec,
    std::string_view pre_filter = {}, const InputReading& reading = {},
    const ErrorObserver& observe_error = {});

}  // namespace qs

#endif  // QS_FFMPEG_FFMPEG_RUN_H_
