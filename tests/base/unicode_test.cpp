#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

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

TEST(NdDigitValue, KnowsTheDigitsOfEveryScriptAndNothingElse) {
  struct Case {
    char32_t c;
    int want;
  };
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

TEST(NextCodePoint, DecodesUtf8AndReplacesBrokenBytes) {
  struct Case {
    std::string_view text;
    char32_t want;
    std::size_t length;
  };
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
    std::size_t pos = 0;
    EXPECT_EQ(static_cast<unsigned>(next_code_point(c.text, pos)),
              static_cast<unsigned>(c.want));
    EXPECT_EQ(pos, c.length);
  }
}

TEST(NextCodePoint, StartsAtTheGivenPosition) {
  const std::string_view text = "a\u00E9b";
  std::size_t pos = 1;
  EXPECT_EQ(static_cast<unsigned>(next_code_point(text, pos)), 0xE9u);
  EXPECT_EQ(next_code_point(text, pos), U'b');
  EXPECT_EQ(pos, text.size());
}

}  // namespace
}  // namespace qs
