#include "request/coercion.h"

#include <charconv>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/failure.h"
#include "base/real.h"
#include "base/unicode.h"

namespace qs {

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
      throw Error(failure_text(Failure::kIntegerTooLarge));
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

  // A view into `*text`, so nothing is copied. " Yes " gives true; "off" and "" give false even
  // when the fallback is true.
  const std::string_view word = trim_unicode_space(*text);
  return word == "1" || equals_ignoring_ascii_case(word, "true") ||
         equals_ignoring_ascii_case(word, "yes") ||
         equals_ignoring_ascii_case(word, "on");
}

}  // namespace qs
