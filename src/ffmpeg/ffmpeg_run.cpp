#include "ffmpeg/ffmpeg_run.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/real.h"
#include "os/process.h"

// The decoder makes one pass. Runs of ASCII without CR are copied eight
// bytes at a time; a multi-byte sequence is checked against the ranges of
// the Unicode Standard's table of well-formed UTF-8, so an ill-formed one
// ends at the first byte that cannot continue it and that byte is looked at
// afresh. That gives one U+FFFD per maximal subpart.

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

// True when no byte of the word has its top bit set or is CR.
bool is_plain_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kCr = 0x0D0D0D0D0D0D0D0Du;
  if ((word & kHigh) != 0) {
    return false;
  }
  const std::uint64_t x = word ^ kCr;  // a zero byte where a CR was
  return ((x - kOnes) & ~x & kHigh) == 0;
}

// The length of the sequence that starts with the non-ASCII byte at `p`:
// of the whole character when `valid` comes back true, else of the maximal
// subpart (at least 1).
std::size_t sequence_length(const unsigned char* p, std::size_t available,
                            bool& valid) {
  const unsigned char lead = p[0];
  std::size_t trail = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    trail = 2;
  } else if (lead == 0xED) {  // no surrogates
    trail = 2;
    high = 0x9F;
  } else if (lead == 0xF0) {
    trail = 3;
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else if (lead == 0xF4) {  // nothing above U+10FFFF
    trail = 3;
    high = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (i >= available || p[i] < low || p[i] > high) {
      valid = false;
      return i;
    }
    low = 0x80;
    high = 0xBF;
  }
  valid = true;
  return trail + 1;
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

std::string decode_output(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = i;
    while (run + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + run, sizeof word);
      if (!is_plain_ascii_word(word)) {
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
    bool valid = false;
    const std::size_t length = sequence_length(
        reinterpret_cast<const unsigned char*>(data + i), size - i, valid);
    if (valid) {
      text.append(data + i, length);
    } else {
      text.append(kReplacement);
    }
    i += length;
  }
  return text;
}

RunOutcome run_ffmpeg(const std::string& ffmpeg_path,
                      const std::string& input_file,
                      const std::string& filter_text,
                      const InputReading& reading) {
  const std::vector<std::string> argv =
      ffmpeg_arguments(ffmpeg_path, input_file, filter_text, reading);
  ChildRun child = run_child(argv);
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
                             const InputReading& reading) {
  return run_ffmpeg(ffmpeg_path, input_file,
                    silencedetect_filter(threshold_db, min_silence_sec),
                    reading);
}

}  // namespace qs
