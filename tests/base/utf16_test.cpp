/*
 * Checks the two conversions between UTF-16 and WTF-8 with tables of cases, each walked in a loop
 * that traces the bytes at hand. The first test takes its rows in both directions, so each pair
 * has to survive a round trip unchanged. The second goes only from bytes to UTF-16, because there
 * different ill-formed inputs end in the same replacement characters and could not be turned back.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qs {
namespace {

TEST(Wtf8FromUtf16, KeepsUnpairedSurrogatesInThreeBytes) {
  struct Case {
    std::u16string_view utf16;
    std::string_view utf8;
  };
  // The row with an embedded NUL gives its length of 3, because a view built from a bare literal
  // would end at the NUL and hold only "a".
  const Case cases[] = {
      {.utf16 = u"", .utf8 = ""},
      {.utf16 = u"in.wav", .utf8 = "in.wav"},
      {.utf16 = u"\u00e9t\u00e9", .utf8 = "\xc3\xa9t\xc3\xa9"},
      {.utf16 = u"\u20ac\u3000", .utf8 = "\xe2\x82\xac\xe3\x80\x80"},
      {.utf16 = u"\U0001F600", .utf8 = "\xf0\x9f\x98\x80"},
      {.utf16 = u"\xd800", .utf8 = "\xed\xa0\x80"},
      {.utf16 = u"a\xdc00z", .utf8 = "a\xed\xb0\x80z"},
      // A low surrogate before a high one pairs with nothing.
      {.utf16 = u"\xdc00\xd800", .utf8 = "\xed\xb0\x80\xed\xa0\x80"},
      {.utf16 = u"x\xd83d", .utf8 = "x\xed\xa0\xbd"},
      {.utf16 = std::u16string_view(u"a\0b", 3),
       .utf8 = std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(wtf8_from_utf16(c.utf16), c.utf8);
    EXPECT_EQ(utf16_from_wtf8(c.utf8), c.utf16);
  }
}

// One U+FFFD stands for the longest run of bytes that could still begin a valid form. E2 82 begins
// a three-byte form and gives one, while in E0 9F 80 the 9F cannot follow E0, so each byte gives
// its own.
TEST(Utf16FromWtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Case cases[] = {
      {.utf8 = "\x80", .utf16 = u"\ufffd"},
      {.utf8 = "\xff", .utf16 = u"\ufffd"},
      {.utf8 = "\xc0\xaf", .utf16 = u"\ufffd\ufffd"},
      {.utf8 = "\xe2\x82", .utf16 = u"\ufffd"},
      {.utf8 = "\xe2\x82z", .utf16 = u"\ufffdz"},
      {.utf8 = "\xe0\x9f\x80", .utf16 = u"\ufffd\ufffd\ufffd"},
      {.utf8 = "\xf0\x80\x80", .utf16 = u"\ufffd\ufffd\ufffd"},
      {.utf8 = "\xf4\x90\x80\x80", .utf16 = u"\ufffd\ufffd\ufffd\ufffd"},
      {.utf8 = "\xf4\x8f\xbf\xbf", .utf16 = u"\U0010FFFF"},
      // The sample of the Unicode Standard's table of maximal subparts.
      {.utf8 = "a\xf1\x80\x80\xe1\x80\xc2"
               "b\x80"
               "c\x80\xbf"
               "d",
       .utf16 = u"a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
      // WTF-8 admits ED A0..BF as the start of a surrogate's form.
      {.utf8 = "\xed\xa0", .utf16 = u"\ufffd"},
      {.utf8 = "\xed\xbfz", .utf16 = u"\ufffdz"},
      {.utf8 = "\xed\x9fz", .utf16 = u"\ufffdz"},
      {.utf8 = "\xed\xc0", .utf16 = u"\ufffd\ufffd"},
      // Surrogates written one by one come back as one pair.
      {.utf8 = "\xed\xa0\xbd\xed\xb8\x80", .utf16 = u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(utf16_from_wtf8(c.utf8), c.utf16);
  }
}

}  // namespace
}  // namespace qs
