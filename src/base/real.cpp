#include "base/real.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "base/ascii.h"
#include "base/unicode.h"

// Number coercion reads a string in two passes: a scanner checks the literal
// code point by code point and writes it out in ASCII (digits of any script
// mapped to 0-9, underscores dropped), then std::from_chars converts that
// text with correct rounding. from_chars leaves the value unset when it
// reports a result out of range; out_of_range_real then tells an overflow
// (to infinity) from an underflow (to zero).

namespace qs {
namespace {

// Written exponents beyond this magnitude count as this: more than the
// number of digits of any mantissa in memory, so they cannot change whether
// a literal lies above or below the doubles, and small enough that no sum
// below overflows.
constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;

// The white space that number coercion trims: the Unicode set without the
// four separators U+001C..U+001F.
bool is_literal_space(char32_t c) {
  return is_unicode_space(c) && (c < 0x1C || c > 0x1F);
}

// Walks a literal one code point at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }

  // The code point at the cursor, or U+FFFF at the end (no literal uses it).
  char32_t peek() const {
    std::size_t next = pos_;
    return read_at(next);
  }
  // The code point after the one at the cursor, or U+FFFF.
  char32_t peek_second() const {
    std::size_t next = pos_;
    read_at(next);
    return read_at(next);
  }
  void advance() { next_code_point(text_, pos_); }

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
  // The code point at `at`, moving `at` past it; U+FFFF at the end, where
  // `at` stays.
  char32_t read_at(std::size_t& at) const {
    if (at >= text_.size()) {
      return 0xFFFF;
    }
    return next_code_point(text_, at);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// inf, infinity or nan in any letter case at the scanner, which stands past
// the sign; nullopt for any other word.
std::optional<double> read_special(Scanner& scanner, std::string_view text) {
  const std::size_t begin = scanner.pos();
  std::size_t end = begin;
  while (end < text.size() && is_ascii_letter(text[end])) {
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

// Steps over a "+" or "-" at the scanner, if there is one; true for a "-".
bool read_sign(Scanner& scanner) {
  const char32_t c = scanner.peek();
  if (c != U'+' && c != U'-') {
    return false;
  }
  scanner.advance();
  return c == U'-';
}

// Scans a decimal literal at the scanner, which stands past the sign: digits,
// a fraction after a point, an exponent after an "e" or "E". Gives its ASCII
// form, or nullopt when no digit stands on either side of the point, an
// underscore does not stand between two digits, or the exponent has no
// digits.
std::optional<std::string> scan_decimal(Scanner& scanner) {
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
  if (scanner.peek() == U'e' || scanner.peek() == U'E') {
    scanner.advance();
    ascii += 'e';
    if (scanner.peek() == U'+' || scanner.peek() == U'-') {
      ascii += static_cast<char>(scanner.peek());
      scanner.advance();
    }
    if (scanner.read_digits(ascii) <= 0) {
      return std::nullopt;
    }
  }
  return ascii;
}

// The correctly rounded double of the ASCII text scan_decimal gives: an
// overflow reads as infinity, an underflow as zero.
std::optional<double> convert_decimal(const std::string& ascii) {
  double magnitude = 0.0;
  const auto [end, error] =
      std::from_chars(ascii.data(), ascii.data() + ascii.size(), magnitude);
  if (end != ascii.data() + ascii.size() && error == std::errc{}) {
    return std::nullopt;  // cannot happen for text the scanner accepted
  }
  if (error == std::errc::result_out_of_range) {
    return out_of_range_real(ascii);
  }
  if (error != std::errc{}) {
    return std::nullopt;
  }
  return magnitude;
}

// The fast path for the values the documents are made of: seconds rounded
// to 6 places. When x is the double nearest to k / 10^6 for an integer k of
// at most 15 digits, that decimal is x's shortest text: two different
// decimals of 15 or fewer significant digits never read as the same double.
// Returns false, writing nothing, for every other x.
bool append_micro_multiple(std::string& out, double x) {
  const double magnitude = std::fabs(x);
  if (!(magnitude >= 1e-4 && magnitude < 1e9)) {
    return false;
  }
  const double scaled = magnitude * 1e6;
  const auto k = static_cast<std::uint64_t>(scaled);
  if (static_cast<double>(k) != scaled ||
      static_cast<double>(k) / 1e6 != magnitude) {
    return false;
  }
  if (x < 0) {
    out += '-';
  }
  char text[24];
  const std::uint64_t whole = k / 1000000;
  std::uint64_t fraction = k % 1000000;
  out.append(text, std::to_chars(text, text + sizeof text, whole).ptr);
  out += '.';
  if (fraction == 0) {
    out += '0';
    return true;
  }
  int places = 6;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char* const digits_end = text + places;
  std::uint64_t rest = fraction;
  for (char* p = digits_end; p != text;) {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  out.append(text, digits_end);
  return true;
}

// The shortest digits that read back as a finite double, and where the
// point goes: the double is d1.d2d3... times 10^exponent.
struct ShortestDigits {
  bool negative = false;
  char digits[20] = {};
  int count = 0;
  int exponent = 0;  // the decimal exponent of the first digit
};

// The shortest round-trip digits of x, taken from to_chars's scientific
// form, "-d.ddde-05".
ShortestDigits shortest_digits(double x) {
  char sci[32];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific)
          .ptr;
  ShortestDigits result;
  const char* p = sci;
  if (*p == '-') {
    result.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') {
      result.digits[result.count++] = *p;
    }
  }
  ++p;  // the 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign, always written by to_chars
  std::from_chars(p, end, result.exponent);
  if (negative_exponent) {
    result.exponent = -result.exponent;
  }
  return result;
}

// The digits without an exponent, for exponents -4 to 15: "0.000ddd",
// "ddd00.0" or "dd.ddd".
void append_positional(std::string& out, const ShortestDigits& shortest) {
  const std::string_view digits(shortest.digits,
                                static_cast<std::size_t>(shortest.count));
  const int exponent = shortest.exponent;
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (shortest.count <= exponent + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - shortest.count), '0');
    out += ".0";
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent + 1);
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
}

// The digits with an exponent of at least two digits and its sign: "de+16",
// "d.ddde-05".
void append_exponential(std::string& out, const ShortestDigits& shortest) {
  out += shortest.digits[0];
  if (shortest.count > 1) {
    out += '.';
    out.append(shortest.digits + 1,
               static_cast<std::size_t>(shortest.count - 1));
  }
  out += shortest.exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(shortest.exponent);
  if (magnitude < 10) {
    out += '0';
  }
  char text[4];
  out.append(text, std::to_chars(text, text + sizeof text, magnitude).ptr);
}

}  // namespace

std::optional<double> parse_real_literal(std::string_view text) {
  text = trim_unicode_space(text, is_literal_space);
  Scanner scanner(text);
  const bool negative = read_sign(scanner);
  const char32_t first = scanner.peek();
  std::optional<double> value;
  if ((first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z')) {
    value = read_special(scanner, text);
  } else if (const std::optional<std::string> ascii = scan_decimal(scanner)) {
    value = convert_decimal(*ascii);
  }
  if (!value || !scanner.at_end()) {
    return std::nullopt;
  }
  return negative ? -*value : *value;
}

double out_of_range_real(std::string_view literal) {
  std::size_t i = 0;
  const bool negative = !literal.empty() && literal[0] == '-';
  if (!literal.empty() && (literal[0] == '-' || literal[0] == '+')) {
    ++i;
  }
  const std::size_t mantissa_end =
      std::min(literal.find_first_of("eE"), literal.size());
  const std::size_t point = std::min(literal.find('.', i), mantissa_end);
  // The decimal exponent of the first non-zero digit: the k-th digit of the
  // mantissa (the point not counted) stands at 10^(point - i - 1 - k).
  std::optional<std::int64_t> leading;
  for (std::size_t k = 0, at = i; at < mantissa_end; ++at) {
    if (literal[at] == '.') {
      continue;
    }
    if (literal[at] != '0') {
      leading = static_cast<std::int64_t>(point - i) - 1 -
                static_cast<std::int64_t>(k);
      break;
    }
    ++k;
  }
  const double zero = negative ? -0.0 : 0.0;
  if (!leading) {
    return zero;
  }
  std::int64_t exponent = 0;
  std::size_t at = mantissa_end + 1;
  const bool negative_exponent = at < literal.size() && literal[at] == '-';
  if (at < literal.size() && (literal[at] == '-' || literal[at] == '+')) {
    ++at;
  }
  for (; at < literal.size(); ++at) {
    exponent = std::min(exponent * 10 + (literal[at] - '0'), kExponentCap);
  }
  if (negative_exponent) {
    exponent = -exponent;
  }
  // from_chars refuses only magnitudes from about 1.8e308 up and below about
  // 2.5e-324, so the side of 10^0 on which the first digit stands tells them
  // apart.
  if (*leading + exponent >= 0) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  return zero;
}

std::string real_text(double x) {
  std::string text;
  append_real_text(text, x);
  return text;
}

void append_real_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (append_micro_multiple(out, x)) {
    return;
  }
  const ShortestDigits shortest = shortest_digits(x);
  if (shortest.negative) {
    out += '-';
  }
  if (shortest.exponent >= -4 && shortest.exponent < 16) {
    append_positional(out, shortest);
  } else {
    append_exponential(out, shortest);
  }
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
