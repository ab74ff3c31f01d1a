// Real numbers as text: reading a decimal literal, the value of one beyond
// the doubles, the shortest text of a double, and decimal rounding.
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

// The value of a decimal literal that std::from_chars refused as out of
// range: `literal` is ASCII, an optional sign, digits with at most one point
// (and at least one digit), then optionally e or E, an optional sign and
// digits. Gives the infinity of the literal's sign when its magnitude lies
// above the doubles, and the zero of its sign when it lies below the
// smallest subnormal. Exponents of any length are taken, beyond 64 bits
// included; a mantissa of only zeros gives the signed zero.
[[nodiscard]] double out_of_range_real(std::string_view literal);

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
