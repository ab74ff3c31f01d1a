/*
 * Checks how JSON values become real numbers and flags, how reals are rounded and written, and the
 * character helpers for white space, digits and UTF-8. Most tests are tables of edge cases.
 * Rounding and real text are also run over a large seeded sample and compared with what
 * std::to_chars and std::from_chars give. Many results are compared through SameReal, because ==
 * takes 0.0 and -0.0 for equal and finds no NaN equal to itself.
 */
#include "app/values.h"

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

#include "app/error.h"

namespace qs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The largest integer that still rounds to the largest finite double, and
// the next one, which lies exactly halfway to 2^1024 and rounds (to even)
// beyond it.
constexpr std::string_view kLargestToDblMax =
    "1797693134862315807937289714053034150799341327100378269361737789804449"
    "6829276475094664901797758720709633028641669288791094655554785194040263"
    "0657488671505820681908902000708383676273854845817711531764475730270069"
    "8555713669596228429148198608349364752927190741684443655107043427115596"
    "99508093042880177904174497791";
// Differs from the number above in its last digit alone, 2 instead of 1, so the pair marks the
// exact border between converting and failing.
constexpr std::string_view kSmallestOverflowing =
    "1797693134862315807937289714053034150799341327100378269361737789804449"
    "6829276475094664901797758720709633028641669288791094655554785194040263"
    "0657488671505820681908902000708383676273854845817711531764475730270069"
    "8555713669596228429148198608349364752927190741684443655107043427115596"
    "99508093042880177904174497792";

// Seventeen significant digits tell any two different doubles apart. The buffer has room to spare:
// a long case such as -2.2250738585072014e-308 takes 24 characters.
std::string describe(std::optional<double> value) {
  if (!value)
    return "no value";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", *value);
  return text;
}

// Equal as values and in the sign of zero; any NaN equals any NaN.
testing::AssertionResult SameReal(std::optional<double> actual,
                                  std::optional<double> expected) {
  // The order matters. Once has_value agrees, an absent actual ends the test as equal, and past
  // that point both hold a number and may be dereferenced. The sign is compared separately because
  // -0.0 == 0.0 is true.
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

// A value for SCOPED_TRACE; strings are shown byte by byte, since they need
// not be UTF-8.
std::string trace(const JsonValue& value) {
  // to_json_text throws on a string that is not UTF-8, and the flag table has one in "yes\xFF", so
  // strings must not reach it from here.
  if (const std::string* text = value.as_string()) {
    return testing::PrintToString(*text);
  }
  return to_json_text(value);
}

// Without a fallback number, a text that cannot be read shows up as "no value" and cannot be
// mistaken for a result.
std::optional<double> text_to_float(std::string_view text) {
  const JsonValue value = std::string(text);
  return _to_float(&value, std::nullopt);
}

// The list proves that these 29 are accepted, and the count over the whole code space proves that
// nothing else is. Neither check is enough alone: a wrong extra character could hide a missing one
// in the count.
TEST(UnicodeSpace, IsExactlyTheTwentyNineCharacters) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,
                             0x1D,   0x1E,   0x1F,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_unicode_space(c));
  }
  // Each true adds 1. The loop runs through the surrogates as well, which are plain numbers to
  // this function.
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    count += is_unicode_space(c);
  EXPECT_EQ(count, 29);
  // Look-alikes that are not white space.
  for (char32_t c : {0x08u, 0x1Bu, 0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_unicode_space(c));
  }
}

// Besides single digits, the rows test the neighbours just outside a run of ten, where an error of
// one in a range would show.
TEST(NdDigitValue, KnowsTheDigitsOfEveryScriptAndNothingElse) {
  struct Case {
    char32_t c;
    int want;
  };
  // U+1D7CE to U+1D7FF are five runs of ten without gaps, so the value starts again at 0 inside
  // the block: U+1D7D7 is 9 places from the start and gives 9, U+1D7D8 is 10 places from it and
  // gives 0. Characters that merely look like numbers, such as superscript two, give -1, and so
  // does 0x110000, which lies past the last code point.
  const Case cases[] = {
      {U'0', 0},    {U'9', 9},     {U'/', -1},   {U':', -1},     {0x0660, 0},
      {0x0669, 9},  {0x066A, -1},  {0x065F, -1}, {0x0BE6, 0},    {0x0BEF, 9},
      {0x0BF0, -1},  // Tamil ten is no Nd
      {0xFF10, 0},  {0xFF19, 9},   {0xFF1A, -1}, {0xFF0F, -1},   {0x1D7CE, 0},
      {0x1D7FF, 9}, {0x1D800, -1},  // runs that touch
      {0x1D7D7, 9}, {0x1D7D8, 0},  {0x1FBF0, 0}, {0x1FBF9, 9},   {0x1FBFA, -1},
      {0x00B2, -1}, {0x2460, -1},  {0x2165, -1}, {0x10FFFF, -1}, {0x110000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(nd_digit_value(c.c), c.want);
  }
}

// A broken sequence costs one byte however long it was meant to be, so the bytes after it are read
// afresh. In "\xE2\x82z" the first call stops at position 1, and the "z" is not swallowed.
// Surrogates differ from utf8_length in json.h, which finds them not well formed: here they are
// read as three bytes.
TEST(NextCodePoint, DecodesUtf8AndReplacesBrokenBytes) {
  struct Case {
    std::string_view text;
    char32_t want;
    std::size_t length;
  };
  // The text with a zero byte needs an explicit length, since a string_view made from a plain
  // literal would end before it. The valid rows sit at the limits of each length: 0x80 is the
  // first code point that needs two bytes, 0x7FF the last that fits in them.
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string_view("\0x", 2), 0, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBC\x99", 0xFF19, 3},
      {"\xED\xA0\x80", 0xD800, 3},  // a lone surrogate is read as itself
      {"\xED\xBF\xBF", 0xDFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", 0xFFFD, 1},
      {"\xFF", 0xFFFD, 1},
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xC1\xBF", 0xFFFD, 1},          // overlong
      {"\xE0\x9F\xBF", 0xFFFD, 1},      // overlong
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1},  // overlong
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1},
      {"\xE2\x82", 0xFFFD, 1},  // cut off at the end
      {"\xE2\x82z", 0xFFFD, 1},
      {"\xC3z", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The position is both input and output: the call moves it past what it has read.
    std::size_t pos = 0;
    EXPECT_EQ(static_cast<unsigned>(next_code_point(c.text, pos)),
              static_cast<unsigned>(c.want));
    EXPECT_EQ(pos, c.length);
  }
}

// The middle character takes bytes 1 and 2, so the position goes from 1 to 3 and then to 4, the
// size of the text.
TEST(NextCodePoint, StartsAtTheGivenPosition) {
  const std::string_view text = "a\u00E9b";
  std::size_t pos = 1;
  EXPECT_EQ(static_cast<unsigned>(next_code_point(text, pos)), 0xE9u);
  EXPECT_EQ(next_code_point(text, pos), U'b');
  EXPECT_EQ(pos, text.size());
}

// Each text goes through both _to_float and parse_real_literal, which must agree. Text out of
// range becomes infinity or zero, unlike a JSON integer, which raises an error when it is too
// large.
TEST(ToFloat, ReadsRealLiteralsInStrings) {
  // Out of range by their digits, though their exponents point the other
  // way: 1e350 and 1e-351.
  const std::string long_mantissa = "1" + std::string(400, '0') + "e-50";
  // The digit 1 stands at place 401 after the point, so the value is 10^-401 * 10^50 = 10^-351,
  // which is zero as a double. The text above is 10^400 * 10^-50 = 10^350, which is infinity.
  // Neither the digits nor the exponent may be judged alone.
  const std::string long_fraction = "0." + std::string(400, '0') + "1e50";
  struct Case {
    std::string_view text;
    double want;
  };
  // An underscore is allowed between two digits, in the exponent too: "1e1_0" is 1e10. Digits of
  // different scripts may be mixed in one number. Near the limits the exact value decides:
  // 2.4703282292062328e-324 lies just above half of the smallest double and rounds up to it, while
  // 1.7976931348623159e308 lies past the last value that still rounds to DBL_MAX.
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

// The whole text must be a literal; a readable start such as the "1" of "1 2" is not enough. The
// fallback of -7.5 is a number that no row spells, so neither a partly read value nor a zero can
// pass for it.
TEST(ToFloat, GivesTheFallbackForStringsThatAreNoLiteral) {
  // U+001C to U+001F count as white space for is_unicode_space and are trimmed from flags, but not
  // from numbers, so the two ways of trimming must stay separate. The last row gives its length so
  // that the zero byte after the 5 is part of the text.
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
    EXPECT_TRUE(SameReal(_to_float(&value, -7.5), -7.5));
    EXPECT_TRUE(SameReal(parse_real_literal(text), std::nullopt));
  }
}

// Integers, booleans and strings that hold a literal convert. Null, arrays, objects and other
// strings give the fallback.
TEST(ToFloat, ConvertsEveryKindOfValue) {
  struct Case {
    JsonValue value;
    std::optional<double> want;
  };
  // 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, so it goes to the one with
  // the even last bit, 9007199254740992. 9007199254740995 is halfway too, and there the even one
  // is above it. Plain literals such as "12" become strings through the const char* constructor of
  // JsonValue; without it the pointer would turn into a bool.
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
    // The second fallback is a number that no row wants, which shows that it is used exactly where
    // the first call gave nothing.
    EXPECT_TRUE(SameReal(_to_float(&c.value, 4.0), c.want ? *c.want : 4.0));
  }
  // A null pointer is what find_member gives for a missing member, so its result can be passed on
  // directly.
  EXPECT_TRUE(SameReal(_to_float(nullptr, 300.0), 300.0));
  EXPECT_TRUE(SameReal(_to_float(nullptr, std::nullopt), std::nullopt));
}

// These digits are larger than DBL_MAX itself but lie less than halfway to 2^1024, so they must
// round down to it. A check that compares the digits with DBL_MAX before rounding would refuse
// them.
TEST(ToFloat, IntegersUpToTheLargestDoubleConvert) {
  const JsonValue largest = JsonInteger{std::string(kLargestToDblMax)};
  EXPECT_TRUE(SameReal(_to_float(&largest, std::nullopt), DBL_MAX));
  const JsonValue negative = JsonInteger{"-" + std::string(kLargestToDblMax)};
  EXPECT_TRUE(SameReal(_to_float(&negative, std::nullopt), -DBL_MAX));
}

// The fallback does not cover this case: a number was given, so 0.0 must not quietly take its
// place.
TEST(ToFloat, IntegersBeyondTheLargestDoubleFail) {
  // The first two rows sit exactly on the border and fail because the tie rounds away from
  // DBL_MAX. The others are too large by their length alone, up to 4300 digits.
  const std::string too_large[] = {
      std::string(kSmallestOverflowing),
      "-" + std::string(kSmallestOverflowing),
      "1" + std::string(399, '0'),
      "-" + std::string(400, '9'),
      "1" + std::string(4299, '0'),
  };
  for (const std::string& digits : too_large) {
    // The digits are cut short because the longest row would flood the message.
    SCOPED_TRACE(digits.substr(0, 12) + "... (" +
                 std::to_string(digits.size()) + " characters)");
    const JsonValue value = JsonInteger{digits};
    try {
      (void)_to_float(&value, 0.0);
      // Reached when no exception came. An exception of another type is not caught here and fails
      // the test through the framework.
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "integer too large to convert to float");
    }
  }
}

// A boolean is taken as it is. A string is trimmed and compared without regard to case: 1, true,
// yes and on give true, and any other string gives false, whatever the fallback. Null, numbers,
// arrays and objects give the fallback, so the integer 1 does not switch a flag on.
TEST(ToBool, FollowsTheFlagRule) {
  struct Case {
    JsonValue value;
    bool fallback;
    bool want;
  };
  // Where the value has to decide, the fallback is the opposite of the wanted result, so returning
  // the fallback by mistake fails the row.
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

// The text has to read back to the same double with as few digits as possible, and the size of the
// number selects positional or scientific form.
TEST(RealText, IsTheShortestRoundTripText) {
  struct Case {
    double x;
    std::string_view want;
  };
  // Rows stand on both sides of each limit: 1e-4 is positional and 9.999e-05 is not,
  // 9999999999999998.0 is positional and 1e16 is not. Whole numbers in positional form get ".0",
  // an exponent has at least two digits, and a NaN loses its sign.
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

// Rounding works on the exact binary value, not on the short text that is usually shown for it.
TEST(DecimalRound, RoundsTheExactValueWithTiesToEven) {
  struct Case {
    double x;
    int places;
    double want;
  };
  // 0.125 is exactly 1/8, a true tie between 0.12 and 0.13, and goes to the even digit 2. 2.675 is
  // stored slightly below its text and gives 2.67; multiplying by 100 first would yield 267.5 and
  // then 2.68. The smallest double is about 4.94e-324, so at 323 places it is less than half a
  // unit and vanishes, while at 324 places it rounds to 5 units and reads back as itself. A result
  // of zero keeps the sign of the input.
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
  // Room for the longest text used here: a sign, 309 digits, a point and 15 places make 326
  // characters. More places would need this checked again.
  char text[700];
  const auto written = std::to_chars(text, text + sizeof text, x,
                                     std::chars_format::fixed, places);
  double back = 0.0;
  std::from_chars(text, written.ptr, back);
  // Makes the sign of a zero result follow x, as decimal_round must: -0.0000001 at 6 places is
  // -0.0.
  if (back == 0.0)
    back = std::copysign(0.0, x);
  return back;
}

// Doubles of the shapes the documents carry: seconds, sums of seconds,
// values just beside a rounding tie, and arbitrary bit patterns.
std::vector<double> sample_doubles() {
  // The fixed seed makes a failure repeatable with the same standard library. The engine's numbers
  // are set by the standard, but the distributions may differ between libraries.
  std::mt19937_64 random(20261220);
  std::vector<double> values;
  std::uniform_real_distribution<double> seconds(-1e4, 1e7);
  // Microseconds, which divided by 1e6 cover the same range as the seconds above, from -10,000 to
  // 10,000,000.
  std::uniform_int_distribution<std::int64_t> micros(-10'000'000'000,
                                                     10'000'000'000'000);
  // Each round adds seven values and, if it is finite, one random bit pattern, so the sample holds
  // at most 240,000 numbers.
  for (int i = 0; i < 30000; ++i) {
    values.push_back(seconds(random));
    // The integer is below 2^53 and so exact as a double, which makes the quotient the double
    // nearest to a decimal of six places.
    const double micro = static_cast<double>(micros(random)) / 1e6;
    values.push_back(micro);
    values.push_back(micro + 0.0000005);  // at or beside a tie of 6 places
    values.push_back(std::nextafter(micro + 0.0000005, 0.0));
    values.push_back(
        std::nextafter(micro, -INFINITY));  // beside a micro multiple
    values.push_back(std::nextafter(micro, INFINITY));
    // Multiples of 0.005: 25 / 200 = 0.125 is an exact tie at two places, while 1 / 200 = 0.005
    // has no exact binary form and lies just beside one.
    values.push_back(static_cast<double>(micros(random) % 100000) /
                     200.0);  // ties of 2
    std::uint64_t bits = random();
    double any;
    // Copies the bits as they are, so tiny, huge and negative numbers all turn up. Infinities and
    // NaN are left out, since a NaN would fail the comparisons with == in the tests below.
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any))
      values.push_back(any);
  }
  return values;
}

}  // namespace

// The table above holds chosen cases; this one looks for a mismatch in places nobody thought of.
TEST(DecimalRound, AgreesWithTheFixedPointFormatterEverywhere) {
  for (double x : sample_doubles()) {
    for (int places : {0, 2, 6, 15}) {
      const double got = decimal_round(x, places);
      const double want = reference_round(x, places);
      // An ASSERT, so that one mismatch ends the test instead of printing thousands. The
      // hexadecimal form shows the exact double, which a decimal text might hide.
      ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want))
          << std::hexfloat << x << " to " << places << " places: " << got
          << " vs " << want;
    }
  }
}

// Two separate demands: the text reads back to the same value, and it has no more digits than
// needed. Seventeen digits would always meet the first and often miss the second.
TEST(RealText, ReadsBackAndKeepsTheShortestDigitsEverywhere) {
  for (double x : sample_doubles()) {
    // The rounded values are tried as well, because they have short decimal texts where a
    // superfluous digit would show.
    for (double v : {x, decimal_round(x, 6), decimal_round(x, 2)}) {
      const std::string text = real_text(v);
      double back = 0.0;
      std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(back, v) << text;
      // As many significant digits as the shortest round trip has.
      char shortest[40];
      // Without a precision, to_chars gives the shortest text that reads back. The scientific form
      // puts its digits before the "e", where they are easy to cut out.
      const auto end = std::to_chars(shortest, shortest + sizeof shortest, v,
                                     std::chars_format::scientific)
                           .ptr;
      const std::string_view mantissa(shortest,
                                      std::find(shortest, end, 'e') - shortest);
      // Reduces both notations to bare digits so that they can be compared: "350.0" becomes 3500
      // and then 35, and the "3.5" of "3.5e+02" becomes 35 too. Sign and point fall away in the
      // first loop.
      auto significant = [](std::string_view s) {
        std::string digits;
        for (char c : s) {
          if (c >= '0' && c <= '9')
            digits += c;
        }
        const auto first = digits.find_first_not_of('0');
        // Zero has no digit other than 0, so "0.0" and "0e+00" both come out as "0".
        if (first == std::string::npos)
          return std::string("0");
        digits.erase(0, first);
        // Zeros at the end may merely fill places in the positional form, so they do not count as
        // digits of the value.
        while (digits.size() > 1 && digits.back() == '0')
          digits.pop_back();
        return digits;
      };
      // A positional text has no "e"; find then gives npos, and the minimum takes the whole text.
      const std::string_view text_mantissa(
          text.data(), std::min(text.find('e'), text.size()));
      ASSERT_EQ(significant(text_mantissa), significant(mantissa)) << text;
    }
  }
}

}  // namespace
}  // namespace qs
