#include "ffmpeg/silence_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <system_error>

#include "base/byte_word.h"
#include "base/real.h"
#include "base/unicode.h"

// Tested by silence_log_test.cpp.
//
// The readers are hand-written scanners over the UTF-8 text: one pass, no
// copy of the log and no allocation per line. ASCII bytes are classified
// directly; only a byte beyond ASCII in a place where white space or a
// digit may stand is decoded as a code point. The text comes from the
// UTF-8 decoder and is well formed, but nothing here relies on that for
// safety: every look-ahead is bounded by the text's end.

namespace qs {
namespace {

template <std::size_t N>
constexpr std::array<bool, N> byte_set(
    std::initializer_list<unsigned char> bytes) {
  std::array<bool, N> set{};
  for (unsigned char b : bytes) {
    set[b] = true;
  }
  return set;
}

// Bytes that are, or may begin, a line break: LF, VT, FF, CR, U+001C..U+001E,
// and the lead bytes of U+0085 (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> kMayBreak =
    byte_set<256>({'\n', '\v', '\f', '\r', 0x1C, 0x1D, 0x1E, 0xC2, 0xE2});

// The byte length of the line break at `pos`, or 0 when there is none.
std::size_t break_length(std::string_view text, std::size_t pos) {
  const std::size_t left = text.size() - pos;
  switch (static_cast<unsigned char>(text[pos])) {
  case '\r':
    return left >= 2 && text[pos + 1] == '\n' ? 2 : 1;
  case 0xC2:
    return left >= 2 && static_cast<unsigned char>(text[pos + 1]) == 0x85 ? 2
                                                                          : 0;
  case 0xE2:
    if (left >= 3 && static_cast<unsigned char>(text[pos + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[pos + 2]);
      if (third == 0xA8 || third == 0xA9) {
        return 3;
      }
    }
    return 0;
  default:
    return 1;  // one of the ASCII breaks
  }
}

// Whether any of the eight bytes in `word` is below 0x20 or beyond ASCII:
// only such a byte can begin a line break.
bool may_hold_break(std::uint64_t word) {
  return any_byte_beyond_ascii(word) || any_byte_below(word, 0x20);
}

// The position of the first line break at or after `pos` (text.size() when
// there is none) and, in `length`, its byte length.
std::size_t find_break(std::string_view text, std::size_t pos,
                       std::size_t& length) {
  const std::size_t size = text.size();
  while (pos < size) {
    // Plain ASCII text goes eight bytes at a time.
    while (size - pos >= 8) {
      if (may_hold_break(load_word(text.data() + pos))) {
        break;
      }
      pos += 8;
    }
    const std::size_t stop = std::min(size, pos + 8);
    for (; pos < stop; ++pos) {
      if (kMayBreak[static_cast<unsigned char>(text[pos])]) {
        length = break_length(text, pos);
        if (length > 0) {
          return pos;
        }
      }
    }
  }
  length = 0;
  return size;
}

// Calls `on_line(line)` for each line of `text` in order.
template <typename OnLine>
void for_each_line(std::string_view text, OnLine on_line) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    const std::size_t end = find_break(text, begin, length);
    on_line(text.substr(begin, end - begin));
    begin = end + length;
  }
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Moves `pos` past a run of digits of any script and appends their ASCII
// forms to `ascii`; the number of digits read.
std::size_t read_nd_digits(std::string_view text, std::size_t& pos,
                           std::string& ascii) {
  std::size_t count = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!is_ascii_digit(c)) {
        break;
      }
      ascii += c;
      ++pos;
    } else {
      std::size_t next = pos;
      const int value = nd_digit_value(next_code_point(text, next));
      if (value < 0) {
        break;
      }
      ascii += static_cast<char>('0' + value);
      pos = next;
    }
    ++count;
  }
  return count;
}

std::size_t skip_ascii_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    ++pos;
  }
  return pos;
}

// The value of an ASCII literal -?D+(.D+)?([eE][-+]?D+)?, correctly
// rounded; beyond the double range it is +-inf, below it a signed zero.
double read_real(std::string_view literal) {
  double value = 0.0;
  const std::from_chars_result result =
      std::from_chars(literal.data(), literal.data() + literal.size(), value);
  return result.ec == std::errc::result_out_of_range
             ? out_of_range_real(literal)
             : value;
}

// The length of the number -?D+(.D+)?([eE][-+]?D+)? that starts at `pos`
// (ASCII digits only), or 0 when none starts there.
std::size_t number_length(std::string_view text, std::size_t pos) {
  const std::size_t begin = pos;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
  }
  std::size_t end = skip_ascii_digits(text, pos);
  if (end == pos) {
    return 0;
  }
  if (end + 1 < text.size() && text[end] == '.' &&
      is_ascii_digit(text[end + 1])) {
    end = skip_ascii_digits(text, end + 1);
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t digits = end + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
      ++digits;
    }
    const std::size_t exponent_end = skip_ascii_digits(text, digits);
    if (exponent_end > digits) {
      end = exponent_end;
    }
  }
  return end - begin;
}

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
  const std::size_t length = number_length(line, pos);
  if (length == 0) {
    return std::nullopt;
  }
  return read_real(line.substr(pos, length));
}

// Reads "Duration:\s+(\d+):(\d+):(\d+(?:\.\d+)?)" from just after the label;
// the seconds, or nullopt when the text there does not fit.
std::optional<double> duration_after_label(std::string_view text,
                                           std::size_t pos) {
  const std::size_t after_space = skip_unicode_space(text, pos);
  if (after_space == pos) {
    return std::nullopt;
  }
  pos = after_space;
  std::string hours;
  std::string minutes;
  std::string seconds;
  if (read_nd_digits(text, pos, hours) == 0 || pos >= text.size() ||
      text[pos] != ':') {
    return std::nullopt;
  }
  ++pos;
  if (read_nd_digits(text, pos, minutes) == 0 || pos >= text.size() ||
      text[pos] != ':') {
    return std::nullopt;
  }
  ++pos;
  if (read_nd_digits(text, pos, seconds) == 0) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    std::size_t after_point = pos + 1;
    std::string fraction = ".";
    if (read_nd_digits(text, after_point, fraction) > 0) {
      seconds += fraction;
    }
  }
  return (read_real(hours) * 3600.0 + read_real(minutes) * 60.0) +
         read_real(seconds);
}

}  // namespace

std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::optional<double> parse_duration_seconds(std::string_view log_text) {
  static constexpr std::string_view kLabel = "Duration:";
  std::size_t found = log_text.find(kLabel);
  while (found != std::string_view::npos) {
    if (const auto seconds =
            duration_after_label(log_text, found + kLabel.size())) {
      return seconds;
    }
    found = log_text.find(kLabel, found + 1);
  }
  return std::nullopt;
}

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
    std::size_t break_length = 0;
    const std::size_t line_end =
        find_break(log_text, after_label, break_length);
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
    after_label = find_label(log_text, line_end + break_length, kind);
  }
  if (open && duration_sec && *duration_sec > open_start) {
    silences.push_back({open_start, *duration_sec});
  }
  return silences;
}

std::optional<double> parse_log_clock(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  long long part[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, part[i]);
    if (ec != std::errc() || ptr == text.data())
      return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    if (i < 2) {
      if (text.empty() || text.front() != ':')
        return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (part[1] > 59 || part[2] > 59)
    return std::nullopt;
  double fraction = 0.0;
  if (!text.empty()) {
    if (text.front() != '.' || text.size() < 2)
      return std::nullopt;
    double scale = 0.1;
    for (char c : text.substr(1)) {
      if (c < '0' || c > '9')
        return std::nullopt;
      fraction += (c - '0') * scale;
      scale /= 10;
    }
  }
  const double seconds =
      static_cast<double>(part[0] * 3600 + part[1] * 60 + part[2]) + fraction;
  return negative ? -seconds : seconds;
}

std::optional<double> clock_after(std::string_view line,
                                  std::string_view label) {
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = line.substr(at + label.size());
  const std::size_t end = rest.find_first_of(" ,\t");
  return parse_log_clock(rest.substr(0, end));
}

std::optional<double> last_reported_time(std::string_view log_text) {
  // A report ends with CR, which the decoding made a line break; the last
  // one is near the end of the log.
  constexpr std::string_view kLabel = "time=";
  for (std::size_t at = log_text.rfind(kLabel); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : log_text.rfind(kLabel, at - 1)) {
    const std::size_t line_end = log_text.find('\n', at);
    const std::string_view rest = log_text.substr(
        at, line_end == std::string_view::npos ? std::string_view::npos
                                               : line_end - at);
    if (const std::optional<double> time = clock_after(rest, kLabel))
      return time;
  }
  return std::nullopt;
}

}  // namespace qs
