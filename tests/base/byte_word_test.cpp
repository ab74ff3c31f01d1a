/*
 * Checks tests that look at eight bytes at once against plain checks of single bytes. Words are
 * built in memory and read with load_word; a word test must be true exactly when at least one of
 * the eight bytes has the property. One test sweeps byte values, places and neighbours, the other
 * reads short texts with known answers.
 */
#include "base/byte_word.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace qs {
namespace {

// Each test once per byte: whether the byte has the property.
struct ByteTest {
  const char* name;
  bool (*word_test)(std::uint64_t);
  bool (*byte_test)(unsigned char);
};

// The lambdas capture nothing, so they convert to plain function pointers, and they fix the limit
// or the byte looked for. "below 1" amounts to a search for a zero byte.
const ByteTest kTests[] = {
    {"beyond ASCII", [](std::uint64_t w) { return any_byte_beyond_ascii(w); },
     [](unsigned char b) { return b >= 0x80; }},
    {"below 0x20", [](std::uint64_t w) { return any_byte_below(w, 0x20); },
     [](unsigned char b) { return b < 0x20; }},
    {"below 0x80", [](std::uint64_t w) { return any_byte_below(w, 0x80); },
     [](unsigned char b) { return b < 0x80; }},
    {"below 1", [](std::uint64_t w) { return any_byte_below(w, 1); },
     [](unsigned char b) { return b == 0; }},
    {"equal CR", [](std::uint64_t w) { return any_byte_equal(w, '\r'); },
     [](unsigned char b) { return b == '\r'; }},
    {"equal 0xFF", [](std::uint64_t w) { return any_byte_equal(w, 0xFF); },
     [](unsigned char b) { return b == 0xFF; }},
};

// Every byte value at every place of the word, among neighbours that sit
// at the edges of the tests (a borrow or a carry across bytes shows there).
TEST(ByteWord, EachTestTellsWhetherAnyByteHasItsProperty) {
  // Both sides of the limits in kTests are here, such as 0x1F and 0x20, or 0x0C and 0x0E around
  // CR.
  const unsigned char fillers[] = {0x00, 0x01, 0x0C, 0x0D, 0x0E, 0x1F, 0x20,
                                   0x21, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
  for (const ByteTest& t : kTests) {
    SCOPED_TRACE(t.name);
    for (const unsigned char below : fillers) {
      for (const unsigned char above : fillers) {
        for (int place = 0; place < 8; ++place) {
          for (int value = 0; value < 256; ++value) {
            std::array<unsigned char, 8> bytes;
            bool want = false;
            for (int i = 0; i < 8; ++i) {
              bytes[i] = i < place   ? below
                         : i > place ? above
                                     : static_cast<unsigned char>(value);
              // The fillers count too: with 0x00 below and 'A' at place 3, "below 0x20" is
              // expected to be true because of bytes 0 to 2.
              want = want || t.byte_test(bytes[i]);
            }
            const std::uint64_t word =
                load_word(reinterpret_cast<const char*>(bytes.data()));
            // Some two million words pass here, so the test stops at the first mismatch.
            ASSERT_EQ(t.word_test(word), want)
                << "bytes below " << int(below) << ", above " << int(above)
                << ", " << value << " at " << place;
          }
        }
      }
    }
  }
}

TEST(ByteWord, ReadsTheTextItIsGiven) {
  struct Case {
    std::string text;
    bool beyond_ascii;
    bool control;  // below 0x20
    bool cr;
  };
  // Every text is eight bytes long, the size of the word. The one with \xA8 is split because the
  // letters after it would be read as more hex digits.
  const Case cases[] = {
      {"abcdefgh", false, false, false},
      {"abcdefg\r", false, true, true},
      {"\rbcdefgh", false, true, true},
      {"abc\ndefg", false, true, false},
      {"abcdefg\xC3", true, false, false},
      {"\xE2\x80\xA8"
       "abcde",
       true, false, false},
      {"[silence", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const std::uint64_t word = load_word(c.text.data());
    EXPECT_EQ(any_byte_beyond_ascii(word), c.beyond_ascii);
    EXPECT_EQ(any_byte_below(word, 0x20), c.control);
    EXPECT_EQ(any_byte_equal(word, '\r'), c.cr);
  }
}

}  // namespace
}  // namespace qs
