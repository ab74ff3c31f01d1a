#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstddef>
#include <string>
#include <string_view>

namespace qs {
namespace {

// Every byte against the C library in the "C" locale, where its classes and
// case are those of ASCII; a byte beyond ASCII (a signed char below zero on
// most targets) belongs to no class and keeps its case.
TEST(Ascii, EveryByteAsTheCLocaleHasIt) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    EXPECT_EQ(is_ascii_digit(c), std::isdigit(b) != 0);
    EXPECT_EQ(is_ascii_letter(c), std::isalpha(b) != 0);
    EXPECT_EQ(to_ascii_lower(c), static_cast<char>(std::tolower(b)));
    EXPECT_EQ(to_ascii_upper(c), static_cast<char>(std::toupper(b)));
  }
}

TEST(Ascii, SkipsTheDigitsOnly) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0, 0},     {"123", 0, 3},     {"12a3", 0, 2}, {"a12", 0, 0},
      {"a12", 1, 3},  {"1\u0661", 0, 1},  // an Arabic-Indic one is no ASCII
                                          // digit
      {"9/0:", 2, 3},  // '/' and ':' stand either side of the digits
      {"12", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.pos));
    EXPECT_EQ(skip_ascii_digits(c.text, c.pos), c.want);
  }
}

TEST(Ascii, EqualsIgnoringCaseOfTheTextOnly) {
  struct Case {
    std::string_view text;
    std::string_view word;
    bool want;
  };
  const Case cases[] = {
      {"INF", "inf", true},
      {"InFiNiTy", "infinity", true},
      {"inf", "inf", true},
      {"", "", true},
      {"in", "inf", false},
      {"infs", "inf", false},
      {"iNF", "INF", false},  // the word is lower case
      {"\\\\?\\UNC\\", "\\\\?\\unc\\", true},
      // '@' and '[' lie either side of A..Z, '`' and '{' of a..z.
      {"@[", "`{", false},
      {"\xc3\x89", "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.word));
    EXPECT_EQ(equals_ignoring_ascii_case(c.text, c.word), c.want);
  }
}

}  // namespace
}  // namespace qs
