// Fuzzes number and flag coercion, the text of a real and decimal rounding.
//
// The input serves several checks at once:
// - the whole input as a string: parse_real_literal and _to_bool never
//   crash, white space around the text changes neither result, and
//   _to_float on the string agrees with parse_real_literal;
// - the input mapped onto the characters of a decimal literal
//   ("0123456789_.eE+-"): accepted exactly when it follows the literal's
//   grammar, with the value that std::from_chars (strtod where from_chars
//   reports a result out of range) gives for it without underscores and
//   plus sign, and the same value when its digits are written in another
//   script;
// - the input's digits as a JSON integer: _to_float gives strtod's double,
//   or throws exactly when that double is infinite;
// - the first eight bytes as a double: real_text reads back to it bit for
//   bit in the layout the host expects, and the JSON writer agrees with it;
//   decimal_round to the places that byte 8 selects agrees with printf's
//   "%.*f" read back by strtod, keeps the sign and is idempotent.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "request/coercion.h"
#include "base/error.h"
#include "base/real.h"
#include "base/unicode.h"
#include "fuzz_check.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_result(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  if (!a) {
    return true;
  }
  if (std::isnan(*a) || std::isnan(*b)) {
    return std::isnan(*a) && std::isnan(*b);
  }
  return same_bits(*a, *b);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digits with single underscores between them, from `pos`; false when an
// underscore stands elsewhere. Sets `count` to the number of digits.
bool digit_group(std::string_view text, std::size_t& pos, int& count) {
  count = 0;
  while (pos < text.size()) {
    if (is_digit(text[pos])) {
      ++count;
      ++pos;
    } else if (text[pos] == '_') {
      if (count == 0 || pos + 1 >= text.size() || !is_digit(text[pos + 1])) {
        return false;
      }
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

// [+-]? (G | G "." G? | "." G) ([eE] [+-]? G)?, where G is a digit group.
bool is_decimal_literal(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  int int_digits = 0;
  int fraction_digits = 0;
  if (!digit_group(text, pos, int_digits)) {
    return false;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digit_group(text, pos, fraction_digits)) {
      return false;
    }
  }
  if (int_digits == 0 && fraction_digits == 0) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    int exponent_digits = 0;
    if (!digit_group(text, pos, exponent_digits) || exponent_digits == 0) {
      return false;
    }
  }
  return pos == text.size();
}

// The correctly rounded value of a literal in the from_chars grammar.
double reference_value(const std::string& text) {
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  QS_FUZZ_CHECK(end == text.data() + text.size());
  if (error == std::errc{}) {
    return value;
  }
  QS_FUZZ_CHECK(error == std::errc::result_out_of_range);
  // from_chars leaves the value unset; strtod gives the infinity or the
  // signed zero of an out-of-range literal.
  return std::strtod(text.c_str(), nullptr);
}

// The digits 0 to 9 of a few scripts: fullwidth, Arabic-Indic, Devanagari
// and mathematical bold (a four-byte form).
constexpr char32_t kScriptZeros[] = {0xFF10, 0x0660, 0x0966, 0x1D7CE};

void check_plain_literal(const std::uint8_t* data, std::size_t size) {
  // A character of the alphabet stands for itself, any other byte for the
  // one its value picks.
  static constexpr std::string_view kAlphabet = "0123456789_.eE+-";
  std::string literal;
  for (std::size_t i = 0; i < size && i < 400; ++i) {
    const char c = static_cast<char>(data[i]);
    literal += kAlphabet.find(c) != std::string_view::npos
                   ? c
                   : kAlphabet[data[i] % kAlphabet.size()];
  }
  const std::optional<double> value = qs::parse_real_literal(literal);
  QS_FUZZ_CHECK(value.has_value() == is_decimal_literal(literal));
  if (!value) {
    return;
  }
  std::string plain;
  for (char c : literal) {
    if (c != '_') {
      plain += c;
    }
  }
  if (plain.front() == '+') {
    plain.erase(0, 1);
  }
  QS_FUZZ_CHECK(same_bits(*value, reference_value(plain)));

  const char32_t zero = kScriptZeros[size % 4];
  std::string other_script;
  for (char c : literal) {
    if (is_digit(c)) {
      qs::append_utf8(other_script, zero + static_cast<char32_t>(c - '0'));
    } else {
      other_script += c;
    }
  }
  QS_FUZZ_CHECK(same_result(qs::parse_real_literal(other_script), value));
}

void check_strings(std::string_view text) {
  const std::optional<double> literal = qs::parse_real_literal(text);
  // Trimmed white space around it: CR, U+3000 and U+2029 in front, NBSP
  // and U+205F behind. The ASCII blank next to the text keeps its bytes
  // from joining the padding's into another character.
  const std::string padded = "\r\xE3\x80\x80\xE2\x80\xA9 " + std::string(text) +
                             " \xC2\xA0\xE2\x81\x9F";
  QS_FUZZ_CHECK(same_result(qs::parse_real_literal(padded), literal));

  const qs::JsonValue as_string{std::string(text)};
  QS_FUZZ_CHECK(same_result(qs::_to_float(&as_string, std::nullopt), literal));
  QS_FUZZ_CHECK(same_result(qs::_to_float(&as_string, -2.5),
                            literal ? literal : std::optional<double>(-2.5)));

  const bool flag = qs::_to_bool(&as_string);
  const qs::JsonValue padded_string{padded};
  QS_FUZZ_CHECK(qs::_to_bool(&padded_string) == flag);
  QS_FUZZ_CHECK(qs::_to_bool(&as_string, true) == flag);  // no fallback here
  std::string flipped(text);
  bool plain_word = !text.empty();
  for (char& c : flipped) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!is_digit(c)) {
      plain_word = false;
    }
  }
  const qs::JsonValue flipped_string{flipped};
  QS_FUZZ_CHECK(qs::_to_bool(&flipped_string) == flag);
  if (plain_word) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    QS_FUZZ_CHECK(flag == (lower == "1" || lower == "true" || lower == "yes" ||
                           lower == "on"));
  }
}

void check_integer(const std::uint8_t* data, std::size_t size) {
  std::string digits;
  for (std::size_t i = 0; i < size && i < 400; ++i) {
    // An ASCII digit stands for itself, any other byte for its value's last
    // decimal digit.
    const int digit =
        is_digit(static_cast<char>(data[i])) ? data[i] - '0' : data[i] % 10;
    if (digits.empty() && digit == 0) {
      continue;  // no leading zeros
    }
    digits += static_cast<char>('0' + digit);
  }
  if (digits.empty()) {
    digits = "0";
  } else if (size % 2 == 1) {
    digits.insert(0, 1, '-');
  }
  errno = 0;
  const double expected = std::strtod(digits.c_str(), nullptr);
  const qs::JsonValue integer{qs::JsonInteger{digits}};
  bool threw = false;
  std::optional<double> value;
  try {
    value = qs::_to_float(&integer, std::nullopt);
  } catch (const qs::Error&) {
    threw = true;
  }
  QS_FUZZ_CHECK(threw == std::isinf(expected));
  if (!threw) {
    QS_FUZZ_CHECK(value.has_value() && same_bits(*value, expected));
  }
}

// The significant digits of a real's text: the mantissa's digits from the
// first non-zero one to the last non-zero one.
std::string significant_digits(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::string digits;
  for (char c : mantissa) {
    if (is_digit(c) && !(digits.empty() && c == '0')) {
      digits += c;
    }
  }
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
  }
  return digits;
}

void check_real_text(double x) {
  const std::string text = qs::real_text(x);
  std::string json = qs::to_json_text(qs::JsonValue(x));
  if (std::isnan(x)) {
    QS_FUZZ_CHECK(text == "nan");
    QS_FUZZ_CHECK(json == "NaN");
    return;
  }
  if (std::isinf(x)) {
    QS_FUZZ_CHECK(text == (x > 0 ? "inf" : "-inf"));
    QS_FUZZ_CHECK(json == (x > 0 ? "Infinity" : "-Infinity"));
    return;
  }
  QS_FUZZ_CHECK(json == text);
  double back = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), back);
  QS_FUZZ_CHECK(error == std::errc{});
  QS_FUZZ_CHECK(end == text.data() + text.size());
  QS_FUZZ_CHECK(same_bits(back, x));

  const double magnitude = std::fabs(x);
  const bool positional = x == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const std::size_t e = text.find('e');
  if (positional) {
    QS_FUZZ_CHECK(e == std::string::npos);
    const std::size_t point = text.find('.');
    QS_FUZZ_CHECK(point != std::string::npos && point > 0 &&
                  point + 1 < text.size());
  } else {
    QS_FUZZ_CHECK(e != std::string::npos && e + 1 < text.size());
    QS_FUZZ_CHECK(text[e + 1] == '+' || text[e + 1] == '-');
    QS_FUZZ_CHECK(text.size() - (e + 2) >= 2);  // at least two digits
    const std::string_view mantissa = std::string_view(text).substr(0, e);
    QS_FUZZ_CHECK(!mantissa.ends_with(".0") && !mantissa.ends_with("."));
    // A point only with more than one mantissa digit.
    QS_FUZZ_CHECK((mantissa.find('.') != std::string_view::npos) ==
                  (significant_digits(mantissa).size() > 1));
  }
  // As short as the shortest round trip.
  char shortest[64];
  const auto written = std::to_chars(shortest, shortest + sizeof shortest, x,
                                     std::chars_format::scientific);
  QS_FUZZ_CHECK(
      significant_digits(text) ==
      significant_digits(std::string_view(
          shortest, static_cast<std::size_t>(written.ptr - shortest))));
}

void check_decimal_round(double x, int places) {
  const double rounded = qs::decimal_round(x, places);
  if (std::isnan(x)) {
    QS_FUZZ_CHECK(std::isnan(rounded));
    return;
  }
  QS_FUZZ_CHECK(std::signbit(rounded) == std::signbit(x));
  QS_FUZZ_CHECK(same_bits(qs::decimal_round(rounded, places), rounded));
  if (std::isinf(x) || places > 323) {
    QS_FUZZ_CHECK(same_bits(rounded, x));
    return;
  }
  // glibc's printf rounds exactly, ties to even; strtod reads back exactly.
  char text[700];
  const int length = std::snprintf(text, sizeof text, "%.*f", places, x);
  QS_FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < sizeof text);
  QS_FUZZ_CHECK(same_bits(rounded, std::strtod(text, nullptr)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_strings(text);
  check_plain_literal(data, size);
  check_integer(data, size);
  if (size >= 8) {
    double x = 0.0;
    std::memcpy(&x, data, sizeof x);
    check_real_text(x);
    // Byte 8 picks the places: 0..127, or 290..353 around the point where
    // rounding stops changing anything.
    int places = 6;
    if (size >= 9) {
      places = (data[8] & 0x80) != 0 ? 290 + (data[8] & 0x3F) : data[8];
    }
    check_decimal_round(x, places);
  }
  return 0;
}
