#include "ffmpeg/ffmpeg_run.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_word.h"
#include "base/error.h"
#include "base/real.h"
#include "base/unicode.h"
#include "os/file_system.h"
#include "os/process.h"

// The decoder makes one pass. Runs of ASCII without CR are copied eight
// bytes at a time; a multi-byte sequence is read by decode_utf8, and an
// ill-formed one is replaced by one U+FFFD per maximal subpart.

namespace qs {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_scheme_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when every byte of the word is ASCII and none is CR.
bool is_plain_ascii_word(std::uint64_t word) {
  return !any_byte_beyond_ascii(word) && !any_byte_equal(word, '\r');
}

}  // namespace

std::string ffmpeg_input_argument(std::string_view input_path,
                                  PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  if (input_path.empty() || input_path.front() == '/' ||
      (windows && input_path.front() == '\\')) {
    return std::string(input_path);
  }
  // FFmpeg itself takes a letter and a colon as a drive on Windows.
  if (windows && input_path.size() >= 2 && is_ascii_letter(input_path[0]) &&
      input_path[1] == ':') {
    return std::string(input_path);
  }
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
  return (windows ? ".\\" : "./") + std::string(input_path);
}

std::vector<std::string> ffmpeg_arguments(const std::string& ffmpeg_path,
                                          const std::string& input_file,
                                          const std::string& filter_text,
                                          const InputReading& reading) {
  std::vector<std::string> argv = {ffmpeg_path, "-hide_banner", "-nostdin"};
  if (reading.seek_sec) {
    argv.insert(argv.end(), {"-ss", real_text(*reading.seek_sec)});
  }
  if (reading.length_sec) {
    argv.insert(argv.end(), {"-t", real_text(*reading.length_sec)});
  }
  argv.insert(argv.end(),
              {"-i", ffmpeg_input_argument(input_file, native_path_style()),
               "-af", filter_text});
  if (reading.audio_only) {
    argv.insert(argv.end(), {"-c:v", "copy"});
  }
  argv.insert(argv.end(), {"-f", "null", "-"});
  return argv;
}

std::string silencedetect_filter(double threshold_db, double min_silence_sec) {
  return "silencedetect=noise=" + real_text(threshold_db) +
         "dB:d=" + real_text(min_silence_sec);
}

std::string speech_band_filter() {
  return "highpass=f=100,lowpass=f=4000";
}

std::string filter_after(std::string_view chain, std::string filter) {
  if (chain.empty())
    return filter;
  return std::string(chain) + "," + std::move(filter);
}

std::string decode_output(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = i;
    while (run + 8 <= size) {
      if (!is_plain_ascii_word(load_word(data + run))) {
        break;
      }
      run += 8;
    }
    while (run < size && static_cast<unsigned char>(data[run]) < 0x80 &&
           data[run] != '\r') {
      ++run;
    }
    text.append(data + i, run - i);
    i = run;
    if (i == size) {
      break;
    }
    if (data[i] == '\r') {
      text.push_back('\n');
      i += (i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.form == Utf8Form::kWellFormed) {
      text.append(data + i, c.length);
      i += c.length;
    } else {
      // A surrogate's form is no UTF-8: its first byte is the subpart, and
      // the two after it are lone continuation bytes.
      text.append(kReplacement);
      i += c.form == Utf8Form::kSurrogate ? 1 : c.length;
    }
  }
  return text;
}

void throw_unless_exited(const ChildRun& child) {
  switch (child.outcome) {
  case ChildOutcome::kNotStarted:
    throw Error(child.start_error);
  case ChildOutcome::kWaitFailed:
    throw Error(child.wait_error);
  case ChildOutcome::kInterrupted:
    throw Interrupted{};
  case ChildOutcome::kExited:
    break;
  }
}

RunOutcome run_ffmpeg(const std::string& ffmpeg_path,
                      const std::string& input_file,
                      const std::string& filter_text,
                      const InputReading& reading,
                      const ErrorObserver& observe_error) {
  const std::vector<std::string> argv =
      ffmpeg_arguments(ffmpeg_path, input_file, filter_text, reading);
  ChildErrorObserver observe;
  if (observe_error)
    observe = [&observe_error](std::size_t, std::string_view bytes) {
      observe_error(bytes);
    };
  ChildRun child = std::move(run_children(std::span(&argv, 1), observe)[0]);
  throw_unless_exited(child);
  RunOutcome outcome;
  outcome.exit_status = child.exit_status;
  // Each raw buffer goes as soon as its text is made; the log may be large.
  outcome.error_text = decode_output(child.err);
  std::string().swap(child.err);
  outcome.output_text = decode_output(child.out);
  return outcome;
}

RunOutcome run_silencedetect(const std::string& ffmpeg_path,
                             const std::string& input_file, double threshold_db,
                             double min_silence_sec,
                             std::string_view pre_filter,
                             const InputReading& reading,
                             const ErrorObserver& observe_error) {
  return run_ffmpeg(
      ffmpeg_path, input_file,
      filter_after(pre_filter,
                   silencedetect_filter(threshold_db, min_silence_sec)),
      reading, observe_error);
}

}  // namespace qs
