/*
 * Checks the two coercions that turn a JSON value into a double or a flag, mostly through tables
 * that pair an input with the exact result wanted. A conversion to double has three outcomes: a
 * number, the caller's fallback, or a thrown Error for an integer beyond the range of doubles.
 * String rows go both through the value coercion and straight to the literal parser, and the two
 * must agree. Reals are compared with SameReal, since plain equality would reject NaN against
 * itself and let -0.0 pass for 0.0.
 */
#include "request/coercion.h"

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
#include <vector>

#include "base/error.h"
#include "base/same_real.h"
#include "json/value.h"
#include "json/writer.h"

namespace qs {
namespace {

// The largest integer that still rounds to the largest finite double, and
// the next one, which lies exactly halfway to 2^1024 and rounds (to even)
// beyond it.
constexpr std::string_view kLargestToDblMax =
    "1797693134862315807937289714053034150799341327100378269361737789804449"
    "6829276475094664901797758720709633028641669288791094655554785194040263"
    "0657488671505820681908902000708383676273854845817711531764475730270069"
    "8555713669596228429148198608349364752927190741684443655107043427115596"
    "99508093042880177904174497791";
// Differs from the constant above only in the last digit, 2 against 1, so the pair pins the limit
// to a single integer.
constexpr std::string_view kSmallestOverflowing =
    "1797693134862315807937289714053034150799341327100378269361737789804449"
    "6829276475094664901797758720709633028641669288791094655554785194040263"
    "0657488671505820681908902000708383676273854845817711531764475730270069"
    "8555713669596228429148198608349364752927190741684443655107043427115596"
    "99508093042880177904174497792";

// A value for SCOPED_TRACE; strings are shown byte by byte, since they need
// not be UTF-8.
std::string trace(const JsonValue& value) {
  if (const std::string* text = value.as_string()) {
    return testing::PrintToString(*text);
  }
  return to_json_text(value);
}

// Passes no fallback, so an empty result can only mean that the text was refused. The value is a
// named local because the coercion takes a pointer to it.
std::optional<double> text_to_float(std::string_view text) {
  const JsonValue value = std::string(text);
  return _to_float(&value, std::nullopt);
}

TEST(ToFloat, ReadsRealLiteralsInStrings) {
  // Out of range by their digits, though their exponents point the other
  // way: 1e350 and 1e-351.
  const std::string long_mantissa = "1" + std::string(400, '0') + "e-50";
  // The 400 zeros put the 1 at decimal place 401, which makes 1e-401 times 1e50, or 1e-351. That
  // is far below the smallest double, near 5e-324, so the result is zero although the exponent is
  // positive.
  const std::string long_fraction = "0." + std::string(400, '0') + "1e50";
  struct Case {
    // Only a view: two rows look into the long strings built above, so those must outlive the
    // table.
    std::string_view text;
    double want;
  };
  // Some rows sit on rounding edges. Half the smallest double is about 2.4703282292062327e-324, so
  // 2.4703282292062328e-324 and 3e-324 both round up to 5e-324, while 1e-400 drops to zero. At the
  // top, 1.7976931348623159e308 lies past the halfway point above DBL_MAX and becomes infinity,
  // whereas 1.7976931348623157e308 stays finite.
  const Case cases[] = {
      {"250", 250.0},
      {"-30.5", -30.5},
      {"+7", 7.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5e1", -5.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"25e-1", 2.5},
      {"007", 7.0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"1_000", 1000.0},
      {"1_0.2_5", 10.25},
      {"1e1_0", 1e10},
      {"1e5_0", 1e50},
      {"  12.5\t\n", 12.5},
      {"\v1\f", 1.0},
      {"\u00A01.5\u2028", 1.5},
      {"\u00853", 3.0},
      // Fullwidth digits between ideographic spaces.
      {"\u3000\uFF11\uFF12\u3000", 12.0},
      {"\uFF11.\uFF15", 1.5},
      {"\u0665\u0660", 50.0},              // Arabic-Indic 5 0
      {"-\u0661_\u0660e\u0662", -1000.0},  // -1_0e2
      {"\U0001D7CE.\U0001D7D7", 0.9},      // mathematical bold 0.9
      {"\u0BEF\U0001FBF9.\u0966", 99.0},   // Tamil, segmented, Devanagari
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+iNfInItY", kInf},
      {"INF", kInf},
      {" nan ", kNan},
      {"-NaN", kNan},
      // Beyond the range of doubles: infinity or a zero of the sign.
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e99999999999999999999", kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.00000000000000000000000001e-310", 0.0},
      {"1000000000000000000000000000000000e-360", 0.0},
      {"0.0000000000000001e325", kInf},
      {long_mantissa, kInf},
      {long_fraction, 0.0},
      {"0e99999999999999999999", 0.0},
      {"3e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},
      {"1.7976931348623157e308", DBL_MAX},
      {"1.7976931348623159e308", kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_TRUE(SameReal(text_to_float(c.text), c.want));
    EXPECT_TRUE(SameReal(parse_real_literal(c.text), c.want));
  }
}

TEST(ToFloat, GivesTheFallbackForStringsThatAreNoLiteral) {
  // The underscore rows show that one is accepted only between two digits: 1__0, 1_, 1_.5, 1e_5
  // and 1_e5 all fail. The last row gives its length explicitly, because a view made from the bare
  // literal would stop at the NUL and leave a valid "5".
  const std::string_view texts[] = {
      "",
      " ",
      "abc",
      ".",
      "-",
      "+-1",
      "--1",
      "1 2",
      "1,5",
      "0x10",
      "1e",
      "1e+",
      ".e5",
      "e5",
      "1e5.5",
      "1__0",
      "_1",
      "1_",
      "1_.5",
      "1._5",
      "1e_5",
      "1e+_5",
      "1_e5",
      "in",
      "infinit",
      "infinity_",
      "inf5",
      "nana",
      "in f",
      "NaN1",
      // The four separators U+001C..U+001F are not trimmed.
      "\u001C5",
      "5\u001F",
      "\u001D5",
      "5\u001E",
      " \u001C5 ",
      // White-space look-alikes and non-ASCII signs, points and letters.
      "\u200B5",
      "\uFEFF5",
      "\u180E5",
      "\uFF0B5",   // fullwidth plus
      "1\uFF0E5",  // fullwidth point
      "\u00B2",    // superscript two is no decimal digit
      "\u2155",    // vulgar fraction one fifth
      "\uFF49nf",  // fullwidth i
      "5\xFF",     // a byte that is not UTF-8
      std::string_view("5\0", 2),
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const JsonValue value = std::string(text);
    // No text in the table could plausibly read as -7.5, so a parser that stopped early and
    // returned 5 for "5\xFF" would be caught.
    EXPECT_TRUE(SameReal(_to_float(&value, -7.5), -7.5));
    EXPECT_TRUE(SameReal(parse_real_literal(text), std::nullopt));
  }
}

TEST(ToFloat, ConvertsEveryKindOfValue) {
  struct Case {
    JsonValue value;
    std::optional<double> want;
  };
  // Above 2^53 doubles are two apart. 9007199254740993 lies midway between its neighbours and goes
  // down to ...992, while 9007199254740995 goes up to ...996, so neither plain truncation nor
  // rounding up would pass both rows.
  const Case cases[] = {
      {2.5, 2.5},
      {-0.0, -0.0},
      {kInf, kInf},
      {kNan, kNan},
      {JsonInteger{"5"}, 5.0},
      {JsonInteger{"-300"}, -300.0},
      {JsonInteger{"0"}, 0.0},
      {JsonInteger{"9007199254740993"}, 9007199254740992.0},  // tie to even
      {JsonInteger{"9007199254740995"}, 9007199254740996.0},
      {JsonInteger{"100000000000000000000"}, 1e20},
      {true, 1.0},
      {false, 0.0},
      {"12", 12.0},
      {nullptr, std::nullopt},
      {"x", std::nullopt},
      {JsonArray{JsonValue(1.0)}, std::nullopt},
      {JsonObject{{"a", 1.0}}, std::nullopt},
      {JsonArray{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace(c.value));
    EXPECT_TRUE(SameReal(_to_float(&c.value, std::nullopt), c.want));
    // No row wants 4.0, so a converted value cannot be mistaken for the fallback.
    EXPECT_TRUE(SameReal(_to_float(&c.value, 4.0), c.want ? *c.want : 4.0));
  }
  // A null pointer behaves like a JSON null: the fallback comes back unchanged, even when it is
  // itself empty.
  EXPECT_TRUE(SameReal(_to_float(nullptr, 300.0), 300.0));
  EXPECT_TRUE(SameReal(_to_float(nullptr, std::nullopt), std::nullopt));
}

// The constant is larger than DBL_MAX yet nearer to it than to 2^1024, so a range check that
// compared digits with DBL_MAX would wrongly refuse it.
TEST(ToFloat, IntegersUpToTheLargestDoubleConvert) {
  const JsonValue largest = JsonInteger{std::string(kLargestToDblMax)};
  EXPECT_TRUE(SameReal(_to_float(&largest, std::nullopt), DBL_MAX));
  const JsonValue negative = JsonInteger{"-" + std::string(kLargestToDblMax)};
  EXPECT_TRUE(SameReal(_to_float(&negative, std::nullopt), -DBL_MAX));
}

// Integers differ from strings here: the text "1e400" reads as infinity, but an integer of that
// size throws, and the fallback of 0.0 is not used.
TEST(ToFloat, IntegersBeyondTheLargestDoubleFail) {
  const std::string too_large[] = {
      std::string(kSmallestOverflowing),
      "-" + std::string(kSmallestOverflowing),
      "1" + std::string(399, '0'),
      "-" + std::string(400, '9'),
      "1" + std::string(4299, '0'),
  };
  for (const std::string& digits : too_large) {
    SCOPED_TRACE(digits.substr(0, 12) + "... (" +
                 std::to_string(digits.size()) + " characters)");
    const JsonValue value = JsonInteger{digits};
    // A try block instead of EXPECT_THROW, because the message is checked too. A missing exception
    // is recorded as a failure and the loop goes on to the next row.
    try {
      (void)_to_float(&value, 0.0);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "integer too large to convert to float");
    }
  }
}

// Booleans and strings decide for themselves, so their rows set the fallback opposite to the
// wanted result; an unrecognised string is false, not the fallback. The other kinds return the
// fallback, even the integer 1, although the conversion to double does accept booleans.
TEST(ToBool, FollowsTheFlagRule) {
  struct Case {
    JsonValue value;
    bool fallback;
    bool want;
  };
  const Case cases[] = {
      {true, false, true},
      {false, true, false},
      {"1", false, true},
      {"true", false, true},
      {"TRUE", false, true},
      {"yes", false, true},
      {"YES", false, true},
      {"On", false, true},
      {"  on\t", false, true},
      {"\u001Cyes\u001F", false, true},  // the full set of white space
      {"\u3000true\u00A0", false, true},
      {"maybe", true, false},
      {"", true, false},
      {"   ", true, false},
      {"0", true, false},
      {"false", true, false},
      {"no", true, false},
      {"off", true, false},
      {"y", true, false},
      {"t", true, false},
      {"01", true, false},
      {"1.0", true, false},
      {"o n", true, false},
      {"\uFF11", true, false},  // fullwidth 1
      {"yes\xFF", true, false},
      // Numbers are no flags.
      {JsonInteger{"1"}, false, false},
      {JsonInteger{"0"}, true, true},
      {1.0, false, false},
      {nullptr, true, true},
      {nullptr, false, false},
      {JsonArray{JsonValue("yes")}, false, false},
      {JsonObject{}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace(c.value) + " fallback " +
                 (c.fallback ? "true" : "false"));
    EXPECT_EQ(_to_bool(&c.value, c.fallback), c.want);
  }
  // Without a second argument the fallback is false.
  EXPECT_FALSE(_to_bool(nullptr));
  EXPECT_TRUE(_to_bool(nullptr, true));
}

}  // namespace
}  // namespace qs
