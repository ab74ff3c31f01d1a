#include "ffmpeg/log_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/byte_word.h"
#include "base/real.h"
#include "base/unicode.h"

// Tested by log_text_test.cpp.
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

LineBreak find_unicode_break(std::string_view text, std::size_t pos) {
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
        const std::size_t length = break_length(text, pos);
        if (length > 0) {
          return {pos, length};
        }
      }
    }
  }
  return {size, 0};
}

LineBreak find_line_feed(std::string_view text, std::size_t pos) {
  if (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (hit != nullptr) {
      return {
          static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()),
          1};
    }
  }
  return {text.size(), 0};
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

// Reads a run of digits as read_nd_digits does and the colon after it;
// false when either is missing.
bool read_nd_field(std::string_view text, std::size_t& pos,
                   std::string& ascii) {
  if (read_nd_digits(text, pos, ascii) == 0 || pos >= text.size() ||
      text[pos] != ':') {
    return false;
  }
  ++pos;
  return true;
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
  if (!read_nd_field(text, pos, hours) || !read_nd_field(text, pos, minutes) ||
      read_nd_digits(text, pos, seconds) == 0) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    std::size_t after_point = pos + 1;
    std::string fraction = ".";
    if (read_nd_digits(text, after_point, fraction) > 0) {
      seconds += fraction;
    }
  }
  return (real_number_value(hours) * 3600.0 +
          real_number_value(minutes) * 60.0) +
         real_number_value(seconds);
}

// The greatest hours field of a log clock: its seconds, 59:59 added, still
// fit in a long long.
constexpr std::uint64_t kMostClockHours = (LLONG_MAX - 59 * 60 - 59) / 3600;

// Reads the ASCII digits at `pos` as a whole number and moves `pos` past
// them; nullopt when none stand there or their value lies above `most`.
std::optional<std::uint64_t> read_clock_field(std::string_view text,
                                              std::size_t& pos,
                                              std::uint64_t most) {
  const std::size_t end = skip_ascii_digits(text, pos);
  if (end == pos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (; pos < end; ++pos) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (value > (most - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// The fraction ".D+" that makes up the whole of `text`, 0.0 for an empty
// text; nullopt for anything else.
std::optional<double> clock_fraction(std::string_view text) {
  double fraction = 0.0;
  if (text.empty()) {
    return fraction;
  }
  if (text.front() != '.' || text.size() < 2) {
    return std::nullopt;
  }
  double scale = 0.1;
  for (char c : text.substr(1)) {
    if (!is_ascii_digit(c)) {
      return std::nullopt;
    }
    fraction += (c - '0') * scale;
    scale /= 10;
  }
  return fraction;
}

}  // namespace

LineBreak find_line_break(std::string_view text, std::size_t pos,
                          LineEnds ends) {
  return ends == LineEnds::kUnicode ? find_unicode_break(text, pos)
                                    : find_line_feed(text, pos);
}

std::string_view next_log_line(std::string_view text, std::size_t& pos,
                               LineEnds ends) {
  const LineBreak at = find_line_break(text, pos, ends);
  const std::string_view line = text.substr(pos, at.pos - pos);
  pos = at.pos + at.length;
  return line;
}

std::vector<std::string_view> split_log_lines(std::string_view text,
                                              LineEnds ends) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    lines.push_back(next_log_line(text, pos, ends));
  }
  return lines;
}

std::size_t decimal_length(std::string_view text, std::size_t pos) {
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
  return end - begin;
}

std::size_t real_number_length(std::string_view text, std::size_t pos) {
  const std::size_t length = decimal_length(text, pos);
  std::size_t end = pos + length;
  if (length > 0 && end < text.size() &&
      (text[end] == 'e' || text[end] == 'E')) {
    std::size_t digits = end + 1;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
      ++digits;
    }
    const std::size_t exponent_end = skip_ascii_digits(text, digits);
    if (exponent_end > digits) {
      end = exponent_end;
    }
  }
  return end - pos;
}

double real_number_value(std::string_view number) {
  double value = 0.0;
  const std::from_chars_result result =
      std::from_chars(number.data(), number.data() + number.size(), value);
  return result.ec == std::errc::result_out_of_range ? out_of_range_real(number)
                                                     : value;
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

std::optional<double> parse_log_clock(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::size_t pos = negative ? 1 : 0;
  std::uint64_t part[3] = {0, 0, 0};
  const std::uint64_t most[3] = {kMostClockHours, 59, 59};
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::uint64_t> field =
        read_clock_field(text, pos, most[i]);
    if (!field || (i < 2 && (pos >= text.size() || text[pos++] != ':')))
      return std::nullopt;
    part[i] = *field;
  }
  const std::optional<double> fraction = clock_fraction(text.substr(pos));
  if (!fraction)
    return std::nullopt;
  const double seconds =
      static_cast<double>(part[0] * 3600 + part[1] * 60 + part[2]) + *fraction;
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
    const std::size_t line_end =
        find_line_break(log_text, at, LineEnds::kLineFeed).pos;
    if (const std::optional<double> time =
            clock_after(log_text.substr(at, line_end - at), kLabel))
      return time;
  }
  return std::nullopt;
}

}  // namespace qs
