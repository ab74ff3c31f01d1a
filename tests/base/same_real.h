// A GoogleTest check for reals that tells -0.0 from 0.0 and takes any NaN
// for any NaN, for the tests of number text and coercion.
#ifndef QS_TESTS_BASE_SAME_REAL_H_
#define QS_TESTS_BASE_SAME_REAL_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace qs {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Equal as values and in the sign of zero; any NaN equals any NaN; both
// absent is equal too.
inline testing::AssertionResult SameReal(std::optional<double> actual,
                                         std::optional<double> expected) {
  const auto describe = [](std::optional<double> value) -> std::string {
    if (!value)
      return "no value";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
  };
  const bool same =
      actual.has_value() == expected.has_value() &&
      (!actual || (std::isnan(*actual) && std::isnan(*expected)) ||
       (*actual == *expected &&
        std::signbit(*actual) == std::signbit(*expected)));
  if (same)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "got " << describe(actual) << ", want " << describe(expected);
}

}  // namespace qs

#endif  // QS_TESTS_BASE_SAME_REAL_H_
