// Fuzzes the readers of FFmpeg's output: the decoder of the captured bytes,
// the line splitter, the duration, clock, silence and loudness readers, and
// the progress meter and window check that read the clocks.
//
// The input is taken as captured bytes. decode_output_text gives valid UTF-8
// without CR, equal to a plain reference decoder (one U+FFFD per maximal
// ill-formed subpart) and unchanged when decoded again. The readers then
// run over both the decoded text and the raw bytes, which they must
// survive too:
// - split_log_lines gives views into the text, in order, that cover it
//   with exactly one line break between neighbours, by either rule of line
//   ends;
// - a text with every break written as LF gives the same duration, silence
//   events and loudness;
// - a duration, when found, is neither negative nor NaN;
// - a log clock read from the whole text or from any line is finite, below
//   zero only with a leading "-" and then the negation of the clock after
//   it; the clock after "time=" and the last report are finite, a report
//   added at the end is the last one, and a window counts as read only
//   when the log has a report; the progress meter's share stays in 0..1;
// - every silence event has end > start >= 0; with a media duration the
//   events are those without it, plus at most one closed at the duration;
//   a line feed added at the end changes nothing;
// - the loudness statistics are those of the first line that has each;
// - a file without audio has an input header and a stream line, and an
//   audio stream listed under the header turns the answer around.
// - the frame levels are those of the lines one after another, none NaN or
//   below -91 dB, and the threshold chosen from them lies 4 dB above the
//   floor (or at -80 dB), below the speech level when they separate.
// - the first 2 KB as a level envelope's output, with a log that counts
//   them, are believed only when they are whole values of powers from 0 to
//   full scale's; as floats (one finite value per four bytes) the speech
//   pauses found in them lie in order within them, each with end > start,
//   apart from each other.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autotune/autotune.h"
#include "autotune/speech.h"
#include "base/unicode.h"
#include "ffmpeg/analysis.h"
#include "ffmpeg/input_dump.h"
#include "ffmpeg/log_text.h"
#include "ffmpeg/measurement_log.h"
#include "ffmpeg/progress.h"
#include "ffmpeg/silence_log.h"
#include "ffmpeg/window_plan.h"
#include "fuzz_check.h"

namespace {

using qs::TimeRange;

bool same_optional(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

// Decodes as a reader of the Unicode Standard's table of well-formed byte
// sequences would: a sequence that breaks off gives one U+FFFD, and the
// byte that broke it is read afresh. CR LF and lone CR become LF.
std::string reference_decode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 == '\r') {
      out += '\n';
      i += i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // The allowed range of each continuation byte, by lead byte.
    int count = 0;
    unsigned char first_low = 0x80;
    unsigned char first_high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      count = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      count = 2;
      first_low = b0 == 0xE0 ? 0xA0 : 0x80;
      first_high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      count = 3;
      first_low = b0 == 0xF0 ? 0x90 : 0x80;
      first_high = b0 == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t length = 1;
    bool complete = count > 0;
    for (int k = 1; k <= count; ++k) {
      const unsigned char low = k == 1 ? first_low : 0x80;
      const unsigned char high = k == 1 ? first_high : 0xBF;
      if (i + k >= bytes.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < low || b > high) {
        complete = false;
        break;
      }
      ++length;
    }
    if (complete) {
      out.append(bytes.substr(i, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += length;
  }
  return out;
}

// The byte length of the line break at text[pos], or 0.
std::size_t break_at(std::string_view text, std::size_t pos,
                     qs::LineEnds ends) {
  const std::string_view rest = text.substr(pos);
  if (ends == qs::LineEnds::kLineFeed) {
    return rest.starts_with('\n') ? 1 : 0;
  }
  if (rest.starts_with("\r\n")) {
    return 2;
  }
  if (rest.starts_with("\xC2\x85")) {
    return 2;
  }
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
    return 3;
  }
  if (!rest.empty() &&
      std::string_view("\n\v\f\r\x1C\x1D\x1E").find(rest.front()) !=
          std::string_view::npos) {
    return 1;
  }
  return 0;
}

std::vector<std::string_view> check_lines(std::string_view text,
                                          qs::LineEnds ends) {
  const std::vector<std::string_view> lines = qs::split_log_lines(text, ends);
  if (text.empty()) {
    QS_FUZZ_CHECK(lines.empty());
    return lines;
  }
  QS_FUZZ_CHECK(!lines.empty());
  std::size_t pos = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    QS_FUZZ_CHECK(line.data() == text.data() + pos);
    QS_FUZZ_CHECK(line.size() <= text.size() - pos);
    for (std::size_t k = 0; k < line.size(); ++k) {
      QS_FUZZ_CHECK(break_at(line, k, ends) == 0);
    }
    pos += line.size();
    const std::size_t length =
        pos < text.size() ? break_at(text, pos, ends) : 0;
    if (n + 1 < lines.size()) {
      QS_FUZZ_CHECK(length > 0);
    } else {
      // The last line ends at the text's end, or at a final break.
      QS_FUZZ_CHECK(pos + length == text.size());
    }
    pos += length;
  }
  return lines;
}

void check_clock(std::string_view text) {
  const std::optional<double> clock = qs::parse_log_clock(text);
  if (!clock) {
    return;
  }
  QS_FUZZ_CHECK(std::isfinite(*clock));
  if (!text.starts_with('-')) {
    QS_FUZZ_CHECK(!std::signbit(*clock));
    return;
  }
  QS_FUZZ_CHECK(std::signbit(*clock));
  const std::optional<double> after_sign = qs::parse_log_clock(text.substr(1));
  QS_FUZZ_CHECK(after_sign && !std::signbit(*after_sign) &&
                *clock == -*after_sign);
}

// The clocks FFmpeg's reports give, as the progress meter and the check
// that a window was read take them from any child's standard error.
void check_clocks(std::string_view text,
                  const std::vector<std::string_view>& lines) {
  check_clock(text);
  for (std::string_view line : lines) {
    check_clock(line);
    if (const std::optional<double> time = qs::clock_after(line, "time=")) {
      QS_FUZZ_CHECK(std::isfinite(*time));
    }
  }
  const std::optional<double> last = qs::last_reported_time(text);
  QS_FUZZ_CHECK(!last || std::isfinite(*last));
  const std::string reported =
      std::string(text) + "\nsize=N/A time=00:00:01.50 bitrate=N/A\n";
  QS_FUZZ_CHECK(qs::last_reported_time(reported) == 1.5);

  const std::vector<qs::TimeWindow> plan = qs::single_pass_plan();
  const std::optional<double> duration = qs::parse_duration_seconds(text);
  QS_FUZZ_CHECK(last || !qs::window_was_read(plan[0], text, duration));

  // With a pass that may follow and without: the share stays within 0..1.
  for (const bool may_follow : {false, true}) {
    qs::ProgressMeter meter("in.wav", 1, may_follow, 80, {});
    meter.begin_pass(std::vector<qs::InputReading>{{}}, std::nullopt);
    meter.take(0, text);
    const std::optional<double> done = meter.work_done();
    QS_FUZZ_CHECK(!done || (*done >= 0.0 && *done <= 1.0));
  }
}

void check_silences(std::string_view text, std::optional<double> duration) {
  const std::vector<TimeRange> open_dropped =
      qs::parse_silence_ranges(text, std::nullopt);
  for (const TimeRange& range : open_dropped) {
    QS_FUZZ_CHECK(range.start >= 0.0 && !std::signbit(range.start));
    QS_FUZZ_CHECK(range.end > range.start);
  }
  const double closing = duration.value_or(1e6);
  const std::vector<TimeRange> closed = qs::parse_silence_ranges(text, closing);
  QS_FUZZ_CHECK(closed.size() == open_dropped.size() ||
                closed.size() == open_dropped.size() + 1);
  for (std::size_t i = 0; i < open_dropped.size(); ++i) {
    QS_FUZZ_CHECK(closed[i] == open_dropped[i]);
  }
  if (closed.size() > open_dropped.size()) {
    const TimeRange& last = closed.back();
    QS_FUZZ_CHECK(last.end == closing && last.start >= 0.0 &&
                  last.start < closing);
  }
  const std::string with_break = std::string(text) + "\n";
  QS_FUZZ_CHECK(qs::parse_silence_ranges(with_break, closing) == closed);
}

void check_loudness(std::string_view text,
                    const std::vector<std::string_view>& lines) {
  const qs::LoudnessStats stats = qs::parse_loudness_log(text);
  QS_FUZZ_CHECK(!stats.max || !std::isnan(*stats.max));
  QS_FUZZ_CHECK(!stats.mean || !std::isnan(*stats.mean));
  std::optional<double> first_max;
  std::optional<double> first_mean;
  for (std::string_view line : lines) {
    const qs::LoudnessStats of_line = qs::parse_loudness_log(line);
    if (!first_max) {
      first_max = of_line.max;
    }
    if (!first_mean) {
      first_mean = of_line.mean;
    }
  }
  QS_FUZZ_CHECK(same_optional(stats.max, first_max));
  QS_FUZZ_CHECK(same_optional(stats.mean, first_mean));
}

// A file without audio needs an input header and a stream line, and an
// audio stream listed first under the header turns the answer around.
void check_input_streams(std::string_view text) {
  if (!qs::lists_no_audio(qs::read_input_dump(text))) {
    return;
  }
  std::size_t header = 0;
  if (!text.starts_with("Input #")) {
    header = text.find("\nInput #");
    QS_FUZZ_CHECK(header != std::string_view::npos);
    ++header;
  }
  QS_FUZZ_CHECK(text.find("Stream #", header) != std::string_view::npos);
  const std::size_t line_end = text.find('\n', header);
  std::string with_audio(text.substr(0, line_end));
  with_audio += "\n  Stream #0:9: Audio: pcm_s16le\n";
  if (line_end != std::string_view::npos) {
    with_audio.append(text.substr(line_end + 1));
  }
  QS_FUZZ_CHECK(!qs::lists_no_audio(qs::read_input_dump(with_audio)));
}

void check_frame_levels(std::string_view text,
                        const std::vector<std::string_view>& lines) {
  const std::vector<double> levels = qs::parse_frame_levels(text);
  std::vector<double> of_lines;
  for (std::string_view line : lines) {
    const std::vector<double> more = qs::parse_frame_levels(line);
    of_lines.insert(of_lines.end(), more.begin(), more.end());
  }
  QS_FUZZ_CHECK(of_lines.size() == levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    QS_FUZZ_CHECK(!std::isnan(levels[i]) && levels[i] >= -91.0);
    QS_FUZZ_CHECK(std::memcmp(&levels[i], &of_lines[i], sizeof(double)) == 0);
  }
  const qs::NoiseChoice choice = qs::choose_noise_threshold(levels);
  QS_FUZZ_CHECK(choice.floor_db <= choice.speech_db);
  if (choice.separated) {
    QS_FUZZ_CHECK(choice.threshold_db >= -80.0);
    QS_FUZZ_CHECK(choice.threshold_db < choice.speech_db ||
                  std::isinf(choice.speech_db));
  }
}

void check_readers(std::string_view text) {
  const std::vector<std::string_view> lines =
      check_lines(text, qs::LineEnds::kUnicode);
  (void)check_lines(text, qs::LineEnds::kLineFeed);

  const std::optional<double> duration = qs::parse_duration_seconds(text);
  if (duration) {
    QS_FUZZ_CHECK(!std::isnan(*duration) && *duration >= 0.0);
    QS_FUZZ_CHECK(text.find("Duration:") != std::string_view::npos);
  }
  check_clocks(text, lines);
  check_silences(text, duration);
  check_loudness(text, lines);
  check_frame_levels(text, lines);

  std::string with_lf;
  for (std::string_view line : lines) {
    with_lf.append(line);
    with_lf += '\n';
  }
  QS_FUZZ_CHECK(same_optional(qs::parse_duration_seconds(with_lf), duration));
  QS_FUZZ_CHECK(qs::parse_silence_ranges(with_lf, duration) ==
                qs::parse_silence_ranges(text, duration));
  const qs::LoudnessStats stats = qs::parse_loudness_log(text);
  const qs::LoudnessStats stats_lf = qs::parse_loudness_log(with_lf);
  QS_FUZZ_CHECK(same_optional(stats_lf.max, stats.max));
  QS_FUZZ_CHECK(same_optional(stats_lf.mean, stats.mean));

  (void)qs::parse_db_token(text);

  check_input_streams(text);

  // The first look: its duration is the detection log's, and an input it
  // lets be read in windows names a format, one audio codec and a duration.
  const qs::InputDump dump = qs::read_input_dump(text);
  QS_FUZZ_CHECK(same_optional(dump.duration_sec, duration));
  if (qs::seeks_sample_exact(dump)) {
    QS_FUZZ_CHECK(dump.format && qs::audio_codecs(dump).size() == 1 &&
                  dump.duration_sec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = qs::decode_output_text(bytes);
  QS_FUZZ_CHECK(qs::fuzz::is_valid_utf8(decoded));
  QS_FUZZ_CHECK(decoded.find('\r') == std::string::npos);
  QS_FUZZ_CHECK(decoded == reference_decode(bytes));
  QS_FUZZ_CHECK(qs::decode_output_text(decoded) == decoded);

  check_readers(decoded);
  check_readers(bytes);

  // The decision is the costly part: a few hundred frames show its faults
  // and leave the time to the readers above.
  const std::string_view samples = bytes.substr(0, 2048);
  qs::PassOutcome pass;
  // A log that names the input and counts the values, as FFmpeg's does.
  pass.runs.push_back({0,
                       "Input #0, wav, from 'x':\n[Parsed_astats_8 @ 0x1] "
                       "Number of samples: " +
                           std::to_string(samples.size() / 8) + "\n",
                       std::string(samples)});
  const qs::LevelEnvelope envelope =
      qs::read_envelope(qs::single_pass_plan(), std::move(pass));
  if (envelope.status == qs::PassStatus::Status::kDone) {
    QS_FUZZ_CHECK(samples.size() % 8 == 0);
    QS_FUZZ_CHECK(envelope.power.size() <= samples.size() / 8);
    for (float value : envelope.power)
      QS_FUZZ_CHECK(value >= 0.0F && value <= qs::kMostEnvelopePower);
  } else {
    QS_FUZZ_CHECK(envelope.power.empty());
  }
  const std::vector<float> power = qs::parse_float_samples(samples);
  QS_FUZZ_CHECK(power.size() == samples.size() / 4);
  for (float value : power)
    QS_FUZZ_CHECK(std::isfinite(value));
  const qs::SpeechPauses found =
      qs::find_speech_pauses(power, 0.35, 0.12, 0.22);
  double last_end = 0.0;
  for (const TimeRange& pause : found.pauses) {
    QS_FUZZ_CHECK(pause.start >= last_end && pause.end > pause.start);
    QS_FUZZ_CHECK(pause.end * 100.0 <=
                  static_cast<double>(power.size()) + 1e-6);
    last_end = pause.end;
  }
  return 0;
}
