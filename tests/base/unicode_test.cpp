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

TEST(UnicodeSpace, TrimAndSkipReadCharactersFromTheFront) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
    std::size_t skipped;  // bytes skip_unicode_space passes from 0
  };
  const Case cases[] = {
      {"", "", 0},
      {" \t\n", "", 3},
      {"yes", "yes", 0},
      {" \x1Cyes\x1F\r\n", "yes", 2},
      {"\u3000\u00A0on\u2029", "on", 5},
      {"\u2000a b\u200A", "a b", 3},
      // Characters near the spaces are kept.
      {"\u200Bx\u180E", "\u200Bx\u180E", 0},
      {"\xC2\xA0\xC2", "\xC2", 2},  // a cut-off character is no space
      // An ill-formed byte is one character: the space after it counts.
      {"\xE3\x80 \xE3\x80\x80", "\xE3\x80", 0},
      {"\x85 1", "\x85 1", 0},  // U+0085 only in its two-byte form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
    EXPECT_EQ(skip_unicode_space(c.text, 0), c.skipped);
  }
}

TEST(UnicodeSpace, TrimTakesTheSetToTrim) {
  const auto is_tab = [](char32_t c) { return c == U'\t'; };
  EXPECT_EQ(trim_unicode_space("\t\t 1\t", is_tab), " 1");
  EXPECT_EQ(trim_unicode_space("\t\t", is_tab), "");
  EXPECT_EQ(skip_unicode_space("a  \u3000b", 1), 6u);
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

// Rows name the bytes; `want` is what decode_utf8 reads at their start.
struct DecodeCase {
  std::string_view bytes;
  Utf8Char want;
};

constexpr Utf8Char well(char32_t c, std::size_t length) {
  return {.code_point = c, .length = length, .form = Utf8Form::kWellFormed};
}
constexpr Utf8Char surrogate(char32_t c) {
  return {.code_point = c, .length = 3, .form = Utf8Form::kSurrogate};
}
constexpr Utf8Char ill(std::size_t subpart) {
  return {
      .code_point = 0xFFFD, .length = subpart, .form = Utf8Form::kIllFormed};
}

TEST(DecodeUtf8, ReadsEachLengthToItsBoundaries) {
  const DecodeCase cases[] = {
      {std::string_view("\0", 1), well(0, 1)},
      {"\x7F", well(0x7F, 1)},
      {"\xC2\x80", well(0x80, 2)},
      {"\xDF\xBF", well(0x7FF, 2)},
      {"\xE0\xA0\x80", well(0x800, 3)},  // E0: second byte from A0
      {"\xE0\xBF\xBF", well(0xFFF, 3)},
      {"\xE1\x80\x80", well(0x1000, 3)},
      {"\xEC\xBF\xBF", well(0xCFFF, 3)},
      {"\xED\x80\x80", well(0xD000, 3)},  // ED: second byte up to 9F
      {"\xED\x9F\xBF", well(0xD7FF, 3)},
      {"\xEE\x80\x80", well(0xE000, 3)},
      {"\xEF\xBF\xBF", well(0xFFFF, 3)},
      {"\xF0\x90\x80\x80", well(0x10000, 4)},  // F0: second byte from 90
      {"\xF0\xBF\xBF\xBF", well(0x3FFFF, 4)},
      {"\xF1\x80\x80\x80", well(0x40000, 4)},
      {"\xF3\xBF\xBF\xBF", well(0xFFFFF, 4)},
      {"\xF4\x80\x80\x80", well(0x100000, 4)},  // F4: second byte up to 8F
      {"\xF4\x8F\xBF\xBF", well(0x10FFFF, 4)},
      {"\xC3\xA9z", well(0xE9, 2)},  // what follows is not read
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8(c.bytes, 0), c.want);
  }
}

TEST(DecodeUtf8, ReportsSurrogatesApart) {
  const DecodeCase cases[] = {
      {"\xED\xA0\x80", surrogate(0xD800)},
      {"\xED\xAF\xBF", surrogate(0xDBFF)},
      {"\xED\xB0\x80", surrogate(0xDC00)},
      {"\xED\xBF\xBF", surrogate(0xDFFF)},
      // Cut off, a surrogate's form is ill formed from its first byte.
      {"\xED\xA0", ill(1)},
      {"\xED\xBFz", ill(1)},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8(c.bytes, 0), c.want);
  }
}

TEST(DecodeUtf8, MeasuresTheMaximalIllFormedSubpart) {
  const DecodeCase cases[] = {
      // Lone continuation bytes.
      {"\x80", ill(1)},
      {"\xBF\x80", ill(1)},
      // Leads that start nothing: C0, C1 (overlong) and F5..FF.
      {"\xC0\x80", ill(1)},
      {"\xC1\xBF", ill(1)},
      {"\xF5\x80\x80\x80", ill(1)},
      {"\xF7\xBF\xBF\xBF", ill(1)},
      {"\xF8\x88\x80\x80\x80", ill(1)},
      {"\xFE", ill(1)},
      {"\xFF", ill(1)},
      // Second bytes outside the lead's range.
      {"\xC2\x7F", ill(1)},
      {"\xC2\xC0", ill(1)},
      {"\xE0\x80\x80", ill(1)},  // overlong
      {"\xE0\x9F\xBF", ill(1)},
      {"\xE1\xC0\x80", ill(1)},
      {"\xF0\x80\x80\x80", ill(1)},  // overlong
      {"\xF0\x8F\xBF\xBF", ill(1)},
      {"\xF4\x90\x80\x80", ill(1)},  // beyond U+10FFFF
      {"\xF4\xBF\xBF\xBF", ill(1)},
      // Cut off by the end or by a byte that cannot continue.
      {"\xC2", ill(1)},
      {"\xC3z", ill(1)},
      {"\xE2\x82", ill(2)},
      {"\xE2\x82z", ill(2)},
      {"\xE2\x82\xC2\xA9", ill(2)},
      {"\xE0\xA0", ill(2)},
      {"\xED\x9F", ill(2)},
      {"\xF0\x90\x80", ill(3)},
      {"\xF1\x80\x80z", ill(3)},
      {"\xF4\x8F\xBF", ill(3)},
      {"\xF1\x80\x7F\x80", ill(2)},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8(c.bytes, 0), c.want);
  }
}

TEST(DecodeUtf8, ReadsAtThePositionAndNotPastTheEnd) {
  const std::string_view text = "a\xE2\x82\xAC\xE2\x82";
  EXPECT_EQ(decode_utf8(text, 1), well(0x20AC, 3));
  EXPECT_EQ(decode_utf8(text, 4), ill(2));
  // A view that ends inside a character does not see the bytes beyond.
  EXPECT_EQ(decode_utf8(text.substr(0, 3), 1), ill(2));
}

TEST(Utf8Length, IsTheLengthOfWellFormedCharactersOnly) {
  struct Case {
    std::string_view text;
    std::size_t want;
  };
  const Case cases[] = {
      {"\xC3\xA9", 2},     {"\xE2\x82\xAC", 3},     {"\xF0\x9F\x98\x80", 4},
      {"\xED\xA0\x80", 0}, {"\xE2\x82", 0},         {"\xC0\xAF", 0},
      {"\x80", 0},         {"\xF4\x90\x80\x80", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(utf8_length(c.text, 0), c.want);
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
      {"\xED\xA0z", 0xFFFD, 1},  // a surrogate's form cut off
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

// U+FFFD in UTF-8.
#define FFFD "\xEF\xBF\xBD"

TEST(DecodeOutputText, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF",
       "\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF"},
      // A byte-order mark is an ordinary character.
      {"\xEF\xBB\xBF|Duration", "\xEF\xBB\xBF|Duration"},
      {"\x80", FFFD},
      {"\xBF\x80", FFFD FFFD},
      {"\xC0\xAF", FFFD FFFD},  // overlong lead bytes start nothing
      {"\xC1\xBF", FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD},  // overlong three-byte form
      {"\xF0\x80\x80", FFFD FFFD FFFD},
      {"\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // a surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xFE\xFF", FFFD FFFD},
      // A truncated sequence is one subpart, wherever it is cut off.
      {"\xE2\x82", FFFD},
      {"\xE2\x82x", FFFD "x"},
      {"\xF0\x9F\x8E", FFFD},
      {"\xF0\x9F\x8E\xF0\x9F\x8E\xB5", FFFD "\xF0\x9F\x8E\xB5"},
      {"\xC3\r\n", FFFD "\n"},
      // The example of the Unicode Standard's recommended practice.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output_text(c.bytes), c.want);
  }
}

TEST(DecodeOutputText, TurnsEveryLineEndIntoLf) {
  struct Case {
    std::string_view bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"frame=1\rframe=2\rdone\n", "frame=1\nframe=2\ndone\n"},
      {"\r", "\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\n\rb", "a\n\nb"},
      {"a\r\n\r\n", "a\n\n"},
      {"\r\r", "\n\n"},
      {"a\nb", "a\nb"},
      {"\xE2\x82\r\xE2\x82\xAC\r", FFFD "\n\xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_output_text(c.bytes), c.want);
  }
}

// Long ASCII runs are copied a word at a time; a CR or a non-ASCII byte must
// be found at every offset within such a word.
TEST(DecodeOutputText, FindsSpecialBytesAtEveryOffset) {
  struct Case {
    std::string_view special;
    std::string_view want;
  };
  const Case cases[] = {
      {"\r", "\n"},       {"\r\n", "\n"},
      {"\xFF", FFFD},     {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", FFFD},
  };
  for (const Case& c : cases) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.special)) + " at " +
                   std::to_string(offset));
      const std::string head(offset, 'a');
      const std::string tail(19, 'b');
      EXPECT_EQ(decode_output_text(head + std::string(c.special) + tail),
                head + std::string(c.want) + tail);
    }
  }
}

#undef FFFD

}  // namespace
}  // namespace qs
