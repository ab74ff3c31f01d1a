// FFmpeg runs over readings of one input: the argument vectors, the filters
// the analyses put in them, and the children of one pass run together with
// what each of them wrote.
#ifndef QS_FFMPEG_FFMPEG_RUN_H_
#define QS_FFMPEG_FFMPEG_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "os/process.h"

namespace qs {

// What every FFmpeg run of an analysis shares.
struct FfmpegInput {
  std::string ffmpeg_path;
  std::string input_file;
  // "-c:v copy" after the filter: the video stream FFmpeg picks goes to the
  // null output as packets, never decoded. Subtitles and data never reach
  // the null output at all. The input's streams are listed in the log as
  // before, and a file without audio runs as it does without this.
  bool audio_only = false;
};

// The part of the input one child reads. The defaults read all of it.
struct InputReading {
  std::optional<double> seek_sec = std::nullopt;    // "-ss" before "-i"
  std::optional<double> length_sec = std::nullopt;  // "-t" before "-i"
};

// The input path as FFmpeg must see it to open that file: a relative "-" or
// a name whose leading run of letters, digits, "+", "-" and "." ends in a
// colon (FFmpeg would take a protocol; "subfile,...:..." too) gets "./"
// (".\" on Windows) in front; on Windows a single letter and a colon is a
// drive and stays as it is.
[[nodiscard]] std::string ffmpeg_input_argument(std::string_view input_path,
                                                PathStyle style);

// Where a pass sends the filtered audio: nowhere (the null muxer; the log is
// what is read), or to standard output as 32-bit float samples.
enum class PassOutput { kDiscarded, kFloatSamples };

// The ten words: program, -hide_banner, -nostdin, -i, input, -af, filter,
// -f, null, -. A seek and a length go before -i, audio_only's two words
// after the filter. With kFloatSamples "f32le" takes the place of "null".
[[nodiscard]] std::vector<std::string> ffmpeg_arguments(
    const FfmpegInput& input, const std::string& filter_text,
    const InputReading& reading = {},
    PassOutput output = PassOutput::kDiscarded);

// "silencedetect=noise={threshold}dB:d={min_silence}" with real texts.
[[nodiscard]] std::string silencedetect_filter(double threshold_db,
                                               double min_silence_sec);

// The speech band, 100 Hz to 4 kHz, as a filter chain to put in front of
// another filter: finite_samples_filter(), then "highpass=f=100,lowpass=
// f=4000", each on one thread (FFmpeg would hand every frame's channels to
// threads of their own, which costs more than it saves on frames this
// short). Both are two-pole Butterworth sections, run in double precision;
// their group delay stays below 1 ms from 180 Hz up (0.33 ms at 300 Hz,
// 0.08 ms at 1 kHz), so the times FFmpeg reports after them are those of
// the unfiltered audio to well within a millisecond. After sound that stops
// abruptly at full level they ring for a few milliseconds, which can move
// the start of a silence that much later, never earlier.
[[nodiscard]] std::string speech_band_filter();

// Every sample that is no finite number (or lies beyond 1e10, where no audio
// does) made 0, each channel on its own, as doubles (aeval's samples). A
// NaN or an infinity would otherwise stay in a recursive filter's state and
// reach every later sample; made 0 it changes nothing but its own instant.
[[nodiscard]] std::string finite_samples_filter();

// `chain` and `filter` joined by a comma, or `filter` alone when `chain` is
// empty.
[[nodiscard]] std::string filter_after(std::string_view chain,
                                       std::string filter);

// The frame level measurement: the speech band, resampled to 16 kHz and cut
// into frames of 800 samples (50 ms), with each frame's peak level printed
// by ametadata.
[[nodiscard]] std::string frame_level_filter();

// The level envelope: kEnvelopeRate values a second (base/envelope_rate.h)
// on the timeline of the reading, each two floats: the power of the speech
// band around its frame, and the share of the frame that holds audio.
//
// Each channel is resampled to 16 kHz, its samples made finite and clipped
// to full scale, filtered from 100 Hz up, its part above 4 kHz turned 12 dB
// down (a shelf: a word's trailing "s" still counts, a keyboard's clicks in
// a pause much less) and squared; the channels' powers are
// then averaged (weighted as FFmpeg's downmix to mono weighs them), so that
// channels out of phase add up instead of cancelling. The second value is 1
// for every sample the input had. The last resampling does the averaging
// and keeps FFmpeg's timestamps: from 0 on, every gap in them (a start after
// 0, a jump, frames lost to damage) is filled with values whose second
// float is 0, so value k belongs to k / kEnvelopeRate s of the reading
// wherever the samples lie, within 5 ms. Its short filter (4 taps a side
// instead of 32) ends a sound within 20 ms (60 dB down) where the default
// one would spread it over 150 ms, and averages as evenly as a plain mean
// over each frame; its ringing below 0 is cut off. astats then logs the
// number of values ("Number of samples: N"), which the reader checks the
// output against. Full-scale audio gives a power of 1 at most, the filters'
// overshoot aside (kMostEnvelopePower).
[[nodiscard]] std::string level_envelope_filter();

// What one FFmpeg child left: its exit status, not judged here, its log
// decoded by decode_output_text, and its standard output: decoded the same
// way for a discarded output (nobody reads it), the raw bytes of the samples
// for kFloatSamples.
struct RunOutcome {
  std::int64_t exit_status = 0;
  std::string error_text;
  std::string output_text;
};

// What sees the logs of one pass as they arrive: `begin` is given the
// readings of its children and the input's duration when it is known
// before the pass (nullopt for a single pass), then `observe` each piece of
// a child's log with the child's place among the readings. Either may be
// empty.
struct PassObserver {
  std::function<void(std::span<const InputReading> readings,
                     std::optional<double> duration_sec)>
      begin;
  ChildErrorObserver observe;
};

struct PassOutcome {
  // One per reading, in order, when every child ended with status 0.
  std::vector<RunOutcome> runs;
  // Otherwise the first child, in order, that ended with another status.
  // The others were stopped and left nothing.
  std::optional<RunOutcome> failure;
};

// How many FFmpeg children of a pass run at once: the processors this
// process may use, at most 16. Each costs FFmpeg's start and its share of
// memory, and beyond that the gain is small against them.
[[nodiscard]] int children_at_once();

// Runs FFmpeg with the filter once per reading, children_at_once() at a
// time; a child that fails stops the others. Throws Error with
// the system's text when a child cannot start (naming the program path on
// POSIX) or when the wait for its end fails, Interrupted on the user's
// break.
[[nodiscard]] PassOutcome run_pass(const FfmpegInput& input,
                                   const std::string& filter_text,
                                   std::span<const InputReading> readings,
                                   std::optional<double> duration_sec = {},
                                   const PassObserver& observer = {},
                                   PassOutput output = PassOutput::kDiscarded);

// The first look at the input: FFmpeg with "-i" alone, which lists the
// input and ends with a status that is not looked at; gives that log.
// Throws as run_pass does.
[[nodiscard]] std::string first_look_log(const FfmpegInput& input);

}  // namespace qs

#endif  // QS_FFMPEG_FFMPEG_RUN_H_
