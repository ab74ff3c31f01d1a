#include "app/values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "app/error.h"

// Number coercion reads a string in two passes: a scanner checks the literal
// code point by code point and writes it out in ASCII (digits of any script
// mapped to 0-9, underscores dropped), then std::from_chars converts that
// text with correct rounding. from_chars leaves the value unset when it
// reports a result out of range, so the scanner also notes the decimal
// exponent of the leading digit, which tells an overflow (to infinity) from
// an underflow (to zero).

namespace qs {
namespace {

constexpr std::int64_t kExponentCap = 1'000'000'000;

// The white space that number coercion trims: the Unicode set without the
// four separators U+001C..U+001F.
bool is_literal_space(char32_t c) {
  return is_unicode_space(c) && (c < 0x1C || c > 0x1F);
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != word[i]) {
      return false;
    }
  }
  return true;
}

// Walks a literal one code point at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }

  // The code point at the cursor, or U+FFFF at the end (no literal uses it).
  char32_t peek() const {
    if (at_end()) {
      return 0xFFFF;
    }
    std::size_t next = pos_;
    return next_code_point(text_, next);
  }
  // The code point after the one at the cursor, or U+FFFF.
  char32_t peek_second() const {
    if (at_end()) {
      return 0xFFFF;
    }
    std::size_t next = pos_;
    next_code_point(text_, next);
    if (next >= text_.size()) {
      return 0xFFFF;
    }
    return next_code_point(text_, next);
  }
  void advance() { next_code_point(text_, pos_); }

  void skip_space() {
    while (!at_end() && is_literal_space(peek())) {
      advance();
    }
  }

  // Reads digits with single underscores between them, appending their
  // ASCII form to `out`. Gives the number of digits, or -1 when an
  // underscore does not stand between two digits.
  int read_digits(std::string& out) {
    int count = 0;
    while (!at_end()) {
      const char32_t c = peek();
      const int digit = nd_digit_value(c);
      if (digit >= 0) {
        out += static_cast<char>('0' + digit);
        ++count;
        advance();
      } else if (c == U'_') {
        if (count == 0 || nd_digit_value(peek_second()) < 0) {
          return -1;
        }
        advance();
      } else {
        break;
      }
    }
    return count;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// inf, infinity or nan in any letter case at the scanner, which stands past
// the sign; nullopt for any other word.
std::optional<double> read_special(Scanner& scanner, std::string_view text) {
  const std::size_t begin = scanner.pos();
  std::size_t end = begin;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') ||
                               (text[end] >= 'A' && text[end] <= 'Z'))) {
    ++end;
  }
  const std::string_view word = text.substr(begin, end - begin);
  std::optional<double> value;
  if (equals_ignoring_ascii_case(word, "inf") ||
      equals_ignoring_ascii_case(word, "infinity")) {
    value = HUGE_VAL;
  } else if (equals_ignoring_ascii_case(word, "nan")) {
    value = std::nan("");
  } else {
    return std::nullopt;
  }
  while (scanner.pos() < end) {
    scanner.advance();
  }
  return value;
}

// The decimal exponent of the first non-zero digit of `mantissa` (ASCII
// digits with at most one point), ignoring any exponent part; 0 for a zero.
std::int64_t leading_exponent(std::string_view mantissa) {
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits =
      point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') {
      continue;
    }
    return i < int_digits ? static_cast<std::int64_t>(int_digits - i - 1)
                          : -static_cast<std::int64_t>(i - int_digits);
  }
  return 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
  case U'\t':
  case U'\n':
  case U'\v':
  case U'\f':
  case U'\r':
  case 0x1C:
  case 0x1D:
  case 0x1E:
  case 0x1F:
  case U' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) -> char32_t {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i])
                                 : 0;
  };
  const auto is_continuation_at = [&](std::size_t i) {
    return (byte(i) & 0xC0) == 0x80;
  };
  const char32_t lead = byte(0);
  const char32_t second = byte(1);
  char32_t c = 0xFFFD;
  std::size_t length = 1;
  if (lead < 0x80) {
    c = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF && is_continuation_at(1)) {
    c = ((lead & 0x1F) << 6) | (second & 0x3F);
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF && is_continuation_at(1) &&
             (lead != 0xE0 || second >= 0xA0) && is_continuation_at(2)) {
    c = ((lead & 0x0F) << 12) | ((second & 0x3F) << 6) | (byte(2) & 0x3F);
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4 && is_continuation_at(1) &&
             (lead != 0xF0 || second >= 0x90) &&
             (lead != 0xF4 || second <= 0x8F) && is_continuation_at(2) &&
             is_continuation_at(3)) {
    c = ((lead & 0x07) << 18) | ((second & 0x3F) << 12) |
        ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    length = 4;
  }
  pos += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<double> parse_real_literal(std::string_view text) {
  Scanner scanner(text);
  scanner.skip_space();
  bool negative = false;
  if (scanner.peek() == U'+' || scanner.peek() == U'-') {
    negative = scanner.peek() == U'-';
    scanner.advance();
  }

  std::optional<double> value;
  const char32_t first = scanner.peek();
  if ((first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z')) {
    value = read_special(scanner, text);
    if (!value) {
      return std::nullopt;
    }
  } else {
    std::string ascii;
    const int int_digits = scanner.read_digits(ascii);
    if (int_digits < 0) {
      return std::nullopt;
    }
    int fraction_digits = 0;
    if (scanner.peek() == U'.') {
      scanner.advance();
      ascii += '.';
      fraction_digits = scanner.read_digits(ascii);
      if (fraction_digits < 0) {
        return std::nullopt;
      }
    }
    if (int_digits == 0 && fraction_digits == 0) {
      return std::nullopt;
    }
    const std::int64_t lead = leading_exponent(ascii);
    std::int64_t exponent = 0;
    if (scanner.peek() == U'e' || scanner.peek() == U'E') {
      scanner.advance();
      ascii += 'e';
      bool negative_exponent = false;
      if (scanner.peek() == U'+' || scanner.peek() == U'-') {
        negative_exponent = scanner.peek() == U'-';
        ascii += static_cast<char>(scanner.peek());
        scanner.advance();
      }
      const std::size_t exponent_begin = ascii.size();
      if (scanner.read_digits(ascii) <= 0) {
        return std::nullopt;
      }
      for (std::size_t i = exponent_begin; i < ascii.size(); ++i) {
        exponent = std::min(exponent * 10 + (ascii[i] - '0'), kExponentCap);
      }
      if (negative_exponent) {
        exponent = -exponent;
      }
    }
    double magnitude = 0.0;
    const auto [end, error] =
        std::from_chars(ascii.data(), ascii.data() + ascii.size(), magnitude);
    if (end != ascii.data() + ascii.size() && error == std::errc{}) {
      return std::nullopt;  // cannot happen for text the scanner accepted
    }
    if (error == std::errc::result_out_of_range) {
      magnitude = lead + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (error != std::errc{}) {
      return std::nullopt;
    }
    value = magnitude;
  }

  scanner.skip_space();
  if (!scanner.at_end()) {
    return std::nullopt;
  }
  return negative ? -*value : *value;
}

std::optional<double> _to_float(const JsonValue* value,
                                std::optional<double> fallback) {
  if (value == nullptr) {
    return fallback;
  }
  if (const double* real = value->as_real()) {
    return *real;
  }
  if (const bool* flag = value->as_bool()) {
    return *flag ? 1.0 : 0.0;
  }
  if (const JsonInteger* integer = value->as_integer()) {
    const std::string& digits = integer->digits;
    double result = 0.0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (error == std::errc::result_out_of_range) {
      throw Error("integer too large to convert to float");
    }
    // Only text that is no integer at all, which the reader never builds.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
      return fallback;
    }
    return result;
  }
  if (const std::string* text = value->as_string()) {
    if (std::optional<double> literal = parse_real_literal(*text)) {
      return literal;
    }
  }
  return fallback;
}

bool _to_bool(const JsonValue* value, bool fallback) {
  if (value == nullptr) {
    return fallback;
  }
  if (const bool* flag = value->as_bool()) {
    return *flag;
  }
  const std::string* text = value->as_string();
  if (text == nullptr) {
    return fallback;
  }

  // Trim by code points at both ends; `end` follows the last non-space.
  std::size_t begin = text->size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text->size();) {
    const std::size_t start = pos;
    if (!is_unicode_space(next_code_point(*text, pos))) {
      if (begin == text->size()) {
        begin = start;
      }
      end = pos;
    }
  }
  if (begin >= end) {
    return false;
  }
  const std::string_view word =
      std::string_view(*text).substr(begin, end - begin);
  return word == "1" || equals_ignoring_ascii_case(word, "true") ||
         equals_ignoring_ascii_case(word, "yes") ||
         equals_ignoring_ascii_case(word, "on");
}

std::string real_text(double x) {
  std::string text;
  append_real_text(text, x);
  return text;
}

double decimal_round(double x, int places) {
  if (!std::isfinite(x)) {
    return x;
  }
  // From 324 places on, rounding moves a double by less than half the gap
  // to its neighbours (at least 4.9e-324), so it reads back unchanged.
  if (places > 323) {
    return x;
  }
  // Fast path: y = x * 10^places rounded once. Below 2^52 every half-integer
  // is a double and rounding is monotonic, so y lies on the same side of
  // each half-integer as the exact product, or on it: unless y's fraction is
  // exactly one half, both round to the same integer k, and k / 10^places
  // (an exact integer over an exact power, one correctly rounded division)
  // is the double the fixed-point text reads back as.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                            1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15};
  if (places < 16) {
    const double scale = kPowersOfTen[places];
    const double y = x * scale;
    const double magnitude = std::fabs(y);
    if (magnitude < 0x1p52) {
      const double below = std::floor(y);
      const double fraction = y - below;
      if (fraction != 0.5) {
        const double k = fraction < 0.5 ? below : below + 1.0;
        return k == 0.0 ? std::copysign(0.0, x) : k / scale;
      }
    }
  }
  // The longest text: a sign, 309 integer digits, the point, 323 places.
  std::array<char, 640> text;
  const auto written = std::to_chars(text.data(), text.data() + text.size(), x,
                                     std::chars_format::fixed, places);
  if (written.ec != std::errc{}) {
    return x;
  }
  double rounded = 0.0;
  const auto read = std::from_chars(text.data(), written.ptr, rounded);
  if (read.ec == std::errc::result_out_of_range) {
    return std::copysign(0.0, x);  // only an underflow can occur here
  }
  return rounded;
}

}  // namespace qs
