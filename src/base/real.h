// Real numbers as text: reading a decimal literal, the shortest text of a
// double, and decimal rounding.
#ifndef QS_BASE_REAL_H_
#define QS_BASE_REAL_H_

#include <optional>
#include <string>
#include <string_view>

namespace qs {

// The string rule of number coercion: after trimming white space (without
// U+001C..U+001F) from both ends, a decimal real literal with digits of any
// script and single underscores between digits, or inf/infinity/nan in any
// case, each with an optional sign. Out-of-range literals give +-inf or a
// zero of the literal's sign. nullopt when the text is no such literal.
[[nodiscard]] std::optional<double> parse_real_literal(std::string_view text);

// The shortest text that reads back to `x`: positional for
// 1e-4 <= |x| < 1e16 (-30.0, 0.001), else scientific (5e-05, 1.5e-05,
// 1e+16); -0.0, nan, inf and -inf.
[[nodiscard]] std::string real_text(double x);

// Appends real_text(x) to `out`.
void append_real_text(std::string& out, double x);

// `x` rounded to `places` (at least 0) decimal places, correctly from its
// exact binary value with ties to even; a zero keeps its sign, nan and the
// infinities pass unchanged.
[[nodiscard]] double decimal_round(double x, int places);

}  // namespace qs

#endif  // QS_BASE_REAL_H_
