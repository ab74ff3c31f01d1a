#include "ffmpeg/silence_log.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/unicode.h"
#include "ffmpeg/log_text.h"

// Tested by silence_log_test.cpp.
//
// The reader goes from label to label over the UTF-8 text, with the log
// toolkit's scanners: one pass, no copy of the log and no allocation per
// line.

namespace qs {
namespace {

enum class Label { kStart, kEnd };

// The next "silence_start:" or "silence_end:" whose underscore lies at or
// after `pos`: the position just after its colon (npos when there is none)
// and, in `kind`, which label it is. Underscores
// are rare in a log, so the search jumps from one to the next.
std::size_t find_label(std::string_view text, std::size_t pos, Label& kind) {
  static constexpr std::string_view kStem = "silence_";
  static constexpr std::string_view kStart = "start:";
  static constexpr std::string_view kEnd = "end:";
  const std::size_t stem = kStem.size() - 1;  // letters before the underscore
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '_', text.size() - pos);
    if (hit == nullptr) {
      break;
    }
    const auto underscore =
        static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    pos = underscore + 1;
    if (underscore < stem ||
        text.compare(underscore - stem, kStem.size(), kStem) != 0) {
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(kStart)) {
      kind = Label::kStart;
      return pos + kStart.size();
    }
    if (rest.starts_with(kEnd)) {
      kind = Label::kEnd;
      return pos + kEnd.size();
    }
  }
  return std::string_view::npos;
}

// The number of "\s*NUMBER" at `pos` in `line`, if one stands there.
std::optional<double> number_at(std::string_view line, std::size_t pos) {
  pos = skip_unicode_space(line, pos);
  const std::size_t length = real_number_length(line, pos);
  if (length == 0) {
    return std::nullopt;
  }
  return real_number_value(line.substr(pos, length));
}

}  // namespace

std::vector<TimeRange> parse_silence_ranges(
    std::string_view log_text, std::optional<double> duration_sec) {
  // Only lines with a label can change anything, so the scan goes from
  // label to label and looks for the end of a line only around one. A line
  // with a start match is a start line, whatever comes before it; else its
  // leftmost end match counts.
  std::vector<TimeRange> silences;
  bool open = false;
  double open_start = 0.0;
  const auto on_start = [&](double start) {
    // Nothing lies before the file's start: a start reported below zero
    // (FFmpeg does that for a silence at the very beginning) opens at 0.0.
    open = true;
    open_start = std::signbit(start) ? 0.0 : start;
  };
  const auto on_end = [&](double end) {
    if (open && end > open_start) {
      silences.push_back({open_start, end});
    }
    open = false;
  };

  Label kind = Label::kStart;
  std::size_t after_label = find_label(log_text, 0, kind);
  while (after_label != std::string_view::npos) {
    const LineBreak line_break = find_line_break(log_text, after_label);
    const std::size_t line_end = line_break.pos;
    const std::string_view line = log_text.substr(0, line_end);
    std::optional<double> end;
    bool start_line = false;
    while (after_label < line_end) {
      if (const auto value = number_at(line, after_label)) {
        if (kind == Label::kStart) {
          on_start(*value);
          start_line = true;
          break;
        }
        if (!end) {
          end = value;
        }
      }
      after_label = find_label(line, after_label, kind);
    }
    if (!start_line && end) {
      on_end(*end);
    }
    after_label = find_label(log_text, line_end + line_break.length, kind);
  }
  if (open && duration_sec && *duration_sec > open_start) {
    silences.push_back({open_start, *duration_sec});
  }
  return silences;
}

}  // namespace qs
