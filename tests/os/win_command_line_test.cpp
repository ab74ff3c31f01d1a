/*
 * Checks how words are joined into one Windows command line, how text passes between UTF-16 and
 * WTF-8, and which program paths count as batch files. Joined lines are held against fixed text
 * and also read back by split_like_crt, a reader that shares no code with the joiner, so a quoting
 * mistake shows up as changed words. all_short_words feeds that round trip with exhaustive lists
 * of awkward words. The remaining tests are tables of input and wanted result.
 */
#include "os/win_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

using Words = std::vector<std::string>;

// How the Microsoft C runtime reads a command line back into words: the
// program name up to the next blank or tab, or between quotes with no
// escapes; every later word by the argument rules (backslashes count only
// before a quote; "" inside quotes is a literal quote).
Words split_like_crt(std::string_view line) {
  Words words;
  std::size_t i = 0;
  auto blank = [&](std::size_t at) {
    return at < line.size() && (line[at] == ' ' || line[at] == '\t');
  };
  if (!line.empty()) {
    std::string program;
    if (line[0] == '"') {
      // With no closing quote, find gives npos: the program name then takes the rest of the line,
      // as substr cuts the huge count down, and no later words are read.
      const std::size_t close = line.find('"', 1);
      program = line.substr(1, close - 1);
      i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
      while (i < line.size() && !blank(i))
        program += line[i++];
    }
    words.push_back(program);
  }
  for (;;) {
    while (blank(i))
      ++i;
    if (i >= line.size())
      break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\')
          ++n, ++i;
        // Backslashes before a quote count in pairs, each pair giving one. An odd one left over
        // makes the quote literal: three and a quote give one backslash and a quote. After an even
        // number the quote is left unread, so the next turn takes it as opening or closing.
        if (i < line.size() && line[i] == '"') {
          word.append(n / 2, '\\');
          if (n % 2 == 1)
            word += line[i++];
        } else {
          word.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // The state stays quoted after a doubled quote, so a blank that follows still belongs to
        // the word.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += line[i++];
      }
    }
    // Pushed even when empty, which is how a bare pair of quotes arrives as an empty word.
    words.push_back(word);
  }
  return words;
}

TEST(JoinWindowsCommandLine, WritesTheQuotingTheRuntimeExpects) {
  struct Case {
    Words words;
    std::string_view want;
  };
  const Case cases[] = {
      {.words = {}, .want = ""},
      {.words = {"ffmpeg.exe"}, .want = "ffmpeg.exe"},
      {.words = {""}, .want = R"("")"},
      {.words = {"a", "", "b"}, .want = R"(a "" b)"},
      {.words = {"a b"}, .want = R"("a b")"},
      {.words = {"a\tb"}, .want = "\"a\tb\""},
      {.words = {R"(a"b)"}, .want = R"("a\"b")"},
      {.words = {R"(")"}, .want = R"("\"")"},
      {.words = {R"(\)"}, .want = R"(\)"},
      {.words = {R"(a\\b)"}, .want = R"(a\\b)"},
      {.words = {R"(a\)"}, .want = R"(a\)"},
      {.words = {R"(a b\)"}, .want = R"("a b\\")"},
      {.words = {R"(a\"b)"}, .want = R"("a\\\"b")"},
      {.words = {R"(a\\"b c)"}, .want = R"("a\\\\\"b c")"},
      {.words = {R"(\\server\share\x y.wav)"},
       .want = R"("\\server\share\x y.wav")"},
      {.words = {R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)", "-i",
                 R"(C:\My Media\take "1".wav)"},
       .want =
           R"("C:\Program Files\ffmpeg\bin\ffmpeg.exe" -i "C:\My Media\take \"1\".wav")"},
      {.words = {"silencedetect=noise=-30.0dB:d=0.3"},
       .want = "silencedetect=noise=-30.0dB:d=0.3"},
      {.words = {"new\nline"}, .want = "new\nline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const std::string line = join_windows_command_line(c.words);
    EXPECT_EQ(line, c.want);
    // Read back as the words after a program name.
    Words want{"prog"};
    want.insert(want.end(), c.words.begin(), c.words.end());
    // The leading prog matters because the first word is read without escapes: "a\"b" there would
    // end at its second quote. An empty list leaves "prog ", which must read back as prog alone.
    EXPECT_EQ(split_like_crt("prog " + line), want);
  }
}

// Every word of up to five characters over the characters that matter:
// a letter, blank, tab, quote and backslash.
Words all_short_words(std::size_t max_length) {
  const std::string_view alphabet = "a \t\"\\";
  Words words{""};
  std::size_t begin = 0;
  for (std::size_t length = 1; length <= max_length; ++length) {
    // The end is fixed before the inner loop appends, so a round extends just the words of the
    // previous length. Starting from the empty word, a limit of 2 gives 1 + 5 + 25 = 31 words, and
    // 5 gives 3906.
    const std::size_t end = words.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : alphabet)
        words.push_back(words[i] + c);
    }
    begin = end;
  }
  return words;
}

TEST(JoinWindowsCommandLine, EveryShortWordArrivesWhole) {
  const std::string program = R"(C:\Program Files\ffmpeg.exe)";
  for (const std::string& word : all_short_words(5)) {
    SCOPED_TRACE(testing::PrintToString(word));
    const Words words{program, word, "-i", word};
    ASSERT_EQ(split_like_crt(join_windows_command_line(words)), words);
  }
}

TEST(JoinWindowsCommandLine, NeighbouringWordsStaySeparate) {
  const Words short_words = all_short_words(2);
  for (const std::string& first : short_words) {
    for (const std::string& second : short_words) {
      // Repeating the first word puts both orders of the pair side by side in one line.
      const Words words{"prog", first, second, first};
      SCOPED_TRACE(testing::PrintToString(words));
      ASSERT_EQ(split_like_crt(join_windows_command_line(words)), words);
    }
  }
}

TEST(Wtf8FromUtf16, KeepsUnpairedSurrogatesInThreeBytes) {
  struct Case {
    std::u16string_view utf16;
    std::string_view utf8;
  };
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

TEST(Utf16FromWtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  // A sequence broken off early costs one U+FFFD for the bytes that were good so far: E2 82 gives
  // one. Where the second byte is already out of range, as 9F after E0 or 90 after F4, nothing
  // joins, and the bytes are replaced one by one.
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
      // Surrogates written one by one come back as one pair.
      {.utf8 = "\xed\xa0\xbd\xed\xb8\x80", .utf16 = u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    // Only this direction is checked, as U+FFFD does not tell which bytes it replaced.
    EXPECT_EQ(utf16_from_wtf8(c.utf8), c.utf16);
  }
}

TEST(StartsThroughCommandInterpreter, TakesEveryNameWindowsRunsThroughCmd) {
  struct Case {
    std::string_view path;
    bool want;
  };
  // Only the last extension of the last path component decides, in either letter case: x.bat as a
  // directory does not count, nor does .bat before .exe. A point is needed, so ffbat and bat give
  // false.
  const Case cases[] = {
      {.path = "ff.bat", .want = true},
      {.path = "C:\\tools\\FF.BAT", .want = true},
      {.path = "C:\\tools\\ff.Cmd", .want = true},
      {.path = "/tools/ff.cmd", .want = true},
      {.path = "C:ff.bat", .want = true},
      // Windows drops trailing points and blanks from a name, and a stream
      // name still opens the file's contents.
      {.path = "ff.bat.", .want = true},
      {.path = "ff.bat . .", .want = true},
      {.path = "ff.bat::$DATA", .want = true},
      // The start may compare only the first four characters of the
      // extension.
      {.path = "ff.batch", .want = true},
      {.path = "ff.exe.bat", .want = true},
      {.path = "ffmpeg.exe", .want = false},
      {.path = "C:\\tools\\ffmpeg", .want = false},
      {.path = "C:\\x.bat\\ffmpeg", .want = false},
      {.path = "/opt/x.cmd/ffmpeg", .want = false},
      {.path = "ff.bat.exe", .want = false},
      {.path = "ff.ba", .want = false},
      {.path = "bat", .want = false},
      {.path = "ffbat", .want = false},
      {.path = "", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(starts_through_command_interpreter(c.path), c.want);
  }
}

}  // namespace
}  // namespace qs
