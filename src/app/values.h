// The helpers every part of the program shares: time ranges, Unicode white
// space and digits, number and flag coercion, the text of a real and decimal
// rounding.
#ifndef QS_APP_VALUES_H_
#define QS_APP_VALUES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result/json.h"

namespace qs {

// Seconds, as doubles. In local time (from the input file's start) inside
// the pipeline, in host time only in the result document.
struct TimeRange {
  double start = 0.0;
  double end = 0.0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// The 29 white-space characters: tab, LF, VT, FF, CR, U+001C..U+001F, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c);

// The value 0..9 of a decimal digit of any script (general category Nd), or
// -1 for every other code point.
[[nodiscard]] int nd_digit_value(char32_t c);

// Reads the UTF-8 character at `pos` and moves `pos` past it. A byte that
// starts no well-formed sequence gives U+FFFD and moves one byte on; a
// surrogate's three-byte form is read as the surrogate. `pos` must be below
// text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends `c` in UTF-8. A surrogate gets its three-byte form, the one
// next_code_point reads back and the JSON writer refuses.
void append_utf8(std::string& out, char32_t c);

// The string rule of number coercion: after trimming white space (without
// U+001C..U+001F) from both ends, a decimal real literal with digits of any
// script and single underscores between digits, or inf/infinity/nan in any
// case, each with an optional sign. Out-of-range literals give +-inf or a
// zero of the literal's sign. nullopt when the text is no such literal.
[[nodiscard]] std::optional<double> parse_real_literal(std::string_view text);

// Number coercion. A real gives itself, an integer the nearest double, true
// 1.0 and false 0.0, a string its literal's value; everything else (and an
// absent value) gives `fallback`. Throws Error for an integer whose magnitude
// rounds beyond the largest finite double.
[[nodiscard]] std::optional<double> _to_float(const JsonValue* value,
                                              std::optional<double> fallback);

// Flag coercion. true and false give themselves; a string gives true exactly
// for "1", "true", "yes" and "on" (trimmed, ASCII case ignored) and false
// otherwise; everything else, an absent value included, gives `fallback`.
[[nodiscard]] bool _to_bool(const JsonValue* value, bool fallback = false);

// The shortest text that reads back to `x`: positional for
// 1e-4 <= |x| < 1e16 (-30.0, 0.001), else scientific (5e-05, 1.5e-05,
// 1e+16); -0.0, nan, inf and -inf.
[[nodiscard]] std::string real_text(double x);

// `x` rounded to `places` (at least 0) decimal places, correctly from its
// exact binary value with ties to even; a zero keeps its sign, nan and the
// infinities pass unchanged.
[[nodiscard]] double decimal_round(double x, int places);

}  // namespace qs

#endif  // QS_APP_VALUES_H_
