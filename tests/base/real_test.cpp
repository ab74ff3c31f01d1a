/*
 * Checks how doubles are written as text, how literals too large or too small for a double are
 * resolved, and how doubles are rounded to decimal places. Tables pin the edge cases; then a large
 * generated sample is compared with the standard library's to_chars and from_chars as the
 * reference. The rounded samples also go through the text test. Where the sign of zero matters,
 * SameReal or signbit is used, because == takes -0.0 for 0.0.
 */
#include "base/real.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/same_real.h"

namespace qs {
namespace {

// Plain notation is used from 1e-4 up to but not including 1e16, with ".0" after whole numbers;
// outside that range the exponent has a sign and at least two digits. So 9999999999999998.0 is
// written out and 1e16 becomes "1e+16". A NaN loses its sign.
TEST(RealText, IsTheShortestRoundTripText) {
  struct Case {
    double x;
    std::string_view want;
  };
  // 0.1 + 0.2 needs 17 digits to read back as the same double. Near 1.2e17 doubles are 16 apart,
  // so 123456789012345678.0 is really 123456789012345680, which is what its text shows.
  const Case cases[] = {
      {0.3, "0.3"},
      {350.0, "350.0"},
      {-30.0, "-30.0"},
      {0.001, "0.001"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-4, "0.0001"},
      {-1.2345e-4, "-0.00012345"},
      {9.999e-05, "9.999e-05"},
      {5e-05, "5e-05"},
      {1.5e-05, "1.5e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789.125, "123456789.125"},
      {1e16, "1e+16"},
      {-1.5e16, "-1.5e+16"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
      {-kNan, "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(real_text(c.x), c.want);
  }
}

// from_chars reports overflow and underflow with the same error code and leaves its output
// untouched, so the literal itself must tell which it was.
TEST(OutOfRangeReal, TellsOverflowFromUnderflow) {
  const std::string zeros(1000, '0');
  struct Case {
    std::string literal;
    double want;
  };
  // The exponent alone does not decide: "0.0000123e400" is 1.23e395 and overflows, while
  // "12345.6789e-400" is about 1.2e-396 and underflows. "2e-324" is less than half the smallest
  // double above zero, so it goes to zero.
  const Case cases[] = {
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1E+400", kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1.8e308", kInf},
      {"-1.8e308", -kInf},
      // DBL_MAX and half its last unit, a tie that rounds away from it.
      {"179769313486231580793728971405303415079934132710037826936173778980444"
       "968292764750946649017977587207096330286416692887910946555547851940402"
       "630657488671505820681908902000708383676273854845817711531764475730270"
       "069855571366959622842914819860834936475292719074168444365510704342711"
       "559699508093042880177904174497792",
       kInf},
      {"2e-324", 0.0},
      {"-2e-324", -0.0},
      {"12345.6789e-400", 0.0},
      {"0.0000123e400", kInf},
      // Exponents beyond 64 bits, and with leading zeros.
      {"1e99999999999999999999999", kInf},
      {"1e-99999999999999999999999", 0.0},
      {"-0.5e123456789012345678901234567890", -kInf},
      {"-9e-123456789012345678901234567890", -0.0},
      {"1e" + std::string(30, '0') + "400", kInf},
      // Zeros in the mantissa move its first digit: 1e-331, 1e-501 and
      // 1e500 (not 1e-1, 1e499 and 1e-500), and 1e-400 (not 1e600).
      {"0." + std::string(30, '0') + "1e-300", 0.0},
      {"0." + zeros + "1e500", 0.0},
      {"-0." + zeros + "1e500", -0.0},
      {"1" + zeros + "e-500", kInf},
      {"-1" + zeros + ".0e-500", -kInf},
      {zeros + "1e-400", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal.substr(0, 40));
    // Each literal is one from_chars refuses.
    double ignored = 0.0;
    ASSERT_EQ(std::from_chars(c.literal.data(),
                              c.literal.data() + c.literal.size(), ignored)
                  .ec,
              std::errc::result_out_of_range);
    EXPECT_TRUE(SameReal(out_of_range_real(c.literal), c.want));
  }
  // A mantissa of zeros, which from_chars never refuses, stays a zero.
  EXPECT_TRUE(SameReal(out_of_range_real("0.000e99999"), 0.0));
  EXPECT_TRUE(SameReal(out_of_range_real("-0e99999"), -0.0));
}

TEST(DecimalRound, RoundsTheExactValueWithTiesToEven) {
  struct Case {
    double x;
    int places;
    double want;
  };
  // Large values also rule out scaling, as DBL_MAX times 1e6 overflows. The smallest double is
  // about 4.94e-324: to 323 places it is under half a unit and gives 0, to 324 places it rounds to
  // 5e-324, which reads back as the same double.
  const Case cases[] = {
      {1.0000004, 6, 1.0},
      {2.0000006, 6, 2.000001},
      {0.1000004, 6, 0.1},
      {12.5, 6, 12.5},
      {-0.0000001, 6, -0.0},
      {0.0000001, 6, 0.0},
      {-0.0, 6, -0.0},
      {-1.5, 0, -2.0},
      // Exact binary ties go to the even digit.
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {0.5, 0, 0.0},
      {-0.5, 0, -0.0},
      // Texts that look like ties but are not, in binary.
      {0.0000005, 6, 0.0},       // 4.9999999...e-07
      {0.0000025, 6, 0.000003},  // 2.50000000000000002e-06
      {2.675, 2, 2.67},          // 2.67499999...
      {1.005, 2, 1.0},           // 1.00499999...
      {0.285, 2, 0.28},          // 0.28499999...
      {1.115, 2, 1.11},          // 1.11499999...
      {-30.123456789, 2, -30.12},
      // Large and tiny magnitudes.
      {1e300, 6, 1e300},
      {-1e300, 2, -1e300},
      {DBL_MAX, 6, DBL_MAX},
      {1e16 + 2, 6, 1e16 + 2},
      {5e-324, 6, 0.0},
      {-5e-324, 6, -0.0},
      {5e-324, 323, 0.0},
      {5e-324, 324, 5e-324},
      {5e-324, 400, 5e-324},
      {0.1, 400, 0.1},
      // Not-a-number and the infinities pass.
      {kInf, 6, kInf},
      {-kInf, 2, -kInf},
      {kNan, 6, kNan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(real_text(c.x) + " to " + std::to_string(c.places));
    EXPECT_TRUE(SameReal(decimal_round(c.x, c.places), c.want));
  }
}

namespace {

// What the rounding must equal: a correctly rounding fixed-point formatter
// followed by reading the text back.
double reference_round(double x, int places) {
  // DBL_MAX has 309 digits before the point; with a sign, the point and the 15 places used below
  // that is 326 characters.
  char text[700];
  const auto written = std::to_chars(text, text + sizeof text, x,
                                     std::chars_format::fixed, places);
  double back = 0.0;
  std::from_chars(text, written.ptr, back);
  // A value that rounds to zero keeps its sign: -0.0000001 to 6 places is -0.0.
  if (back == 0.0)
    back = std::copysign(0.0, x);
  return back;
}

// Doubles of the shapes the documents carry: seconds, sums of seconds,
// values just beside a rounding tie, and arbitrary bit patterns.
std::vector<double> sample_doubles() {
  // The fixed seed gives both tests below the same sample, and a failure comes back on the next
  // run.
  std::mt19937_64 random(20261220);
  std::vector<double> values;
  std::uniform_real_distribution<double> seconds(-1e4, 1e7);
  // Divided by 1e6 these span -1e4 to 1e7, the same range as the seconds above.
  std::uniform_int_distribution<std::int64_t> micros(-10'000'000'000,
                                                     10'000'000'000'000);
  for (int i = 0; i < 30000; ++i) {
    values.push_back(seconds(random));
    const double micro = static_cast<double>(micros(random)) / 1e6;
    values.push_back(micro);
    values.push_back(micro + 0.0000005);  // at or beside a tie of 6 places
    values.push_back(std::nextafter(micro + 0.0000005, 0.0));
    values.push_back(
        std::nextafter(micro, -INFINITY));  // beside a micro multiple
    values.push_back(std::nextafter(micro, INFINITY));
    // Steps of 0.005, so odd numerators fall at or beside the middle of two hundredths: 25 / 200
    // is exactly 0.125, while 1 / 200 is only close to 0.005.
    values.push_back(static_cast<double>(micros(random) % 100000) /
                     200.0);  // ties of 2
    std::uint64_t bits = random();
    double any;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&any, &bits, sizeof any);
    // A NaN never equals itself and would fail the comparisons below; the tables cover it and the
    // infinities.
    if (std::isfinite(any))
      values.push_back(any);
  }
  return values;
}

}  // namespace

TEST(DecimalRound, AgreesWithTheFixedPointFormatterEverywhere) {
  for (double x : sample_doubles()) {
    for (int places : {0, 2, 6, 15}) {
      const double got = decimal_round(x, places);
      const double want = reference_round(x, places);
      // The message prints in hexadecimal because that shows a double exactly.
      ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want))
          << std::hexfloat << x << " to " << places << " places: " << got
          << " vs " << want;
    }
  }
}

TEST(RealText, ReadsBackAndKeepsTheShortestDigitsEverywhere) {
  for (double x : sample_doubles()) {
    // Rounding first brings in values with few digits, next to raw samples that often need 16 or
    // 17.
    for (double v : {x, decimal_round(x, 6), decimal_round(x, 2)}) {
      const std::string text = real_text(v);
      double back = 0.0;
      std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(back, v) << text;
      // As many significant digits as the shortest round trip has.
      char shortest[40];
      // Without a precision, to_chars writes the fewest digits that read back exactly; the
      // scientific form puts them all before the 'e'.
      const auto end = std::to_chars(shortest, shortest + sizeof shortest, v,
                                     std::chars_format::scientific)
                           .ptr;
      const std::string_view mantissa(shortest,
                                      std::find(shortest, end, 'e') - shortest);
      // Reduces a number to its digits without sign, point or outer zeros, so that plain and
      // exponent notation can be compared: "350.0" and "3.5" from "3.5e+02" both give "35".
      auto significant = [](std::string_view s) {
        std::string digits;
        for (char c : s) {
          if (c >= '0' && c <= '9')
            digits += c;
        }
        const auto first = digits.find_first_not_of('0');
        // Zero has no significant digit, so "0.0" and "0" must meet in one fixed answer.
        if (first == std::string::npos)
          return std::string("0");
        digits.erase(0, first);
        while (digits.size() > 1 && digits.back() == '0')
          digits.pop_back();
        return digits;
      };
      // Without an 'e', find returns npos, and the minimum then takes the whole text.
      const std::string_view text_mantissa(
          text.data(), std::min(text.find('e'), text.size()));
      // This compares digits, not magnitude; a wrong exponent is caught by reading the text back
      // above.
      ASSERT_EQ(significant(text_mantissa), significant(mantissa)) << text;
    }
  }
}

}  // namespace
}  // namespace qs
