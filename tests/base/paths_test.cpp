/*
 * Checks joining, normalizing and splitting of paths as pure text, in tables whose rows hold the
 * input, the path style and the exact result. The style is an argument, so POSIX and Windows rules
 * are both tested on whatever system runs the tests.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qs {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// An empty base yields the bare name, since a separator there would turn a relative name into one
// at the root. A separator already at the end is kept as it is, so "C:/tools/" keeps its forward
// slashes.
TEST(JoinPath, AddsOneSeparatorWhereNeeded) {
  struct Case {
    std::string_view base;
    std::string_view name;
    PathStyle style;
    std::string_view want;
  };
  // "C:" gets no backslash on Windows: "C:ffmpeg.exe" is relative to the drive's current
  // directory, while "C:\ffmpeg.exe" would be at its root. "1:" is no drive letter and is joined
  // like a directory. Quotes and spaces are ordinary characters, even at the ends.
  const Case cases[] = {
      {"/usr/bin", "ffmpeg", kPosix, "/usr/bin/ffmpeg"},
      {"/usr/bin/", "ffmpeg", kPosix, "/usr/bin/ffmpeg"},
      {"/", "ffmpeg", kPosix, "/ffmpeg"},
      {"", "ffmpeg", kPosix, "ffmpeg"},
      {".", "ffmpeg", kPosix, "./ffmpeg"},
      // A backslash and a drive mean nothing on POSIX.
      {"tools\\", "ffmpeg", kPosix, "tools\\/ffmpeg"},
      {"C:", "ffmpeg", kPosix, "C:/ffmpeg"},
      {"C:\\tools", "ffmpeg.exe", kWindows, "C:\\tools\\ffmpeg.exe"},
      {"C:\\tools\\", "ffmpeg.exe", kWindows, "C:\\tools\\ffmpeg.exe"},
      {"C:/tools/", "ffmpeg.exe", kWindows, "C:/tools/ffmpeg.exe"},
      {"C:\\", "ffmpeg.exe", kWindows, "C:\\ffmpeg.exe"},
      {"C:", "ffmpeg.exe", kWindows, "C:ffmpeg.exe"},
      {"d:", "ffmpeg", kWindows, "d:ffmpeg"},
      {"C:tools", "ffmpeg.exe", kWindows, "C:tools\\ffmpeg.exe"},
      {"1:", "ffmpeg.exe", kWindows, "1:\\ffmpeg.exe"},
      {"\\\\server\\share", "ffmpeg.exe", kWindows,
       "\\\\server\\share\\ffmpeg.exe"},
      {"", "ffmpeg.exe", kWindows, "ffmpeg.exe"},
      {"\"C:\\ff\"", "ffmpeg.exe", kWindows, "\"C:\\ff\"\\ffmpeg.exe"},
      {" C:\\ff ", "ffmpeg.exe", kWindows, " C:\\ff \\ffmpeg.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.name));
    EXPECT_EQ(join_path(c.base, c.name, c.style), c.want);
  }
}

// A ".." removes the component before it, vanishes at a root, and stays where a relative path has
// nothing left to remove. In "../a/../../b" the first ".." stays, the second removes "a" and the
// third stays, giving "../../b". A relative path that folds away entirely becomes ".".
TEST(NormalizePath, FoldsDotsBelowTheRoot) {
  struct Case {
    std::string_view path;
    PathStyle style;
    std::string_view want;
  };
  // Windows results use backslashes throughout and keep the case of the drive letter. Server and
  // share together form the root, so in "\\server\share\detect\..\..\bin" the first ".." removes
  // "detect" and the second has no effect.
  const Case cases[] = {
      {"/opt/host/detect/../bin/ffmpeg", kPosix, "/opt/host/bin/ffmpeg"},
      {"/../bin/ffmpeg", kPosix, "/bin/ffmpeg"},
      {"/a/b/../../..", kPosix, "/"},
      {"/", kPosix, "/"},
      {"", kPosix, "."},
      {"a/./b//c/", kPosix, "a/b/c"},
      {"./", kPosix, "."},
      {"a/..", kPosix, "."},
      {"../a/../../b", kPosix, "../../b"},
      {"a/../../b", kPosix, "../b"},
      {"a/b/../..", kPosix, "."},
      {"/a/../x/..", kPosix, "/"},
      // Two leading slashes are kept, three or more become one.
      {"//net/../bin", kPosix, "//bin"},
      {"///net/../bin", kPosix, "/bin"},
      // No component is a link: ".." removes the text before it.
      {"/opt/link/../bin", kPosix, "/opt/bin"},
      {"a\\b/..", kPosix, "."},
      {"C:\\Apps\\Host\\detect\\..\\bin\\ffmpeg.exe", kWindows,
       "C:\\Apps\\Host\\bin\\ffmpeg.exe"},
      {"C:\\..\\bin\\ffmpeg.exe", kWindows, "C:\\bin\\ffmpeg.exe"},
      {"c:\\X\\..\\..", kWindows, "c:\\"},
      {"C:/Apps/x/../y/", kWindows, "C:\\Apps\\y"},
      {"C:\\", kWindows, "C:\\"},
      {"C:", kWindows, "C:"},
      // A drive without a root is relative to that drive's directory.
      {"C:..\\x", kWindows, "C:..\\x"},
      {"C:a\\..\\..", kWindows, "C:.."},
      {"\\a\\..\\..\\b", kWindows, "\\b"},
      {"\\\\server\\share\\detect\\..\\..\\bin", kWindows,
       "\\\\server\\share\\bin"},
      {"\\\\server\\share\\..", kWindows, "\\\\server\\share\\"},
      {"\\\\server\\share", kWindows, "\\\\server\\share"},
      {"//server/share/a/../b", kWindows, "\\\\server\\share\\b"},
      {"\\\\?\\UNC\\server\\share\\a\\..\\..", kWindows,
       "\\\\?\\UNC\\server\\share\\"},
      {"a\\.\\b\\", kWindows, "a\\b"},
      {"..\\..\\a", kWindows, "..\\..\\a"},
      {"", kWindows, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_path(c.path, c.style), c.want);
  }
}

// The separator is ':' on POSIX and ';' on Windows, which leaves drive colons intact there. Empty
// entries are dropped wherever they stand and do not become "."; the current directory counts only
// when it is written out.
TEST(SplitSearchPath, KeepsNonEmptyEntriesVerbatim) {
  struct Case {
    std::string_view value;
    PathStyle style;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/usr/local/bin:/usr/bin", kPosix, {"/usr/local/bin", "/usr/bin"}},
      {":/a::/b:", kPosix, {"/a", "/b"}},
      {"", kPosix, {}},
      {":::", kPosix, {}},
      {" /a : ~/b:$HOME", kPosix, {" /a ", " ~/b", "$HOME"}},
      {"C:\\a;b", kPosix, {"C", "\\a;b"}},
      {".", kPosix, {"."}},
      {";C:\\tools;;C:\\ff\\bin;", kWindows, {"C:\\tools", "C:\\ff\\bin"}},
      {"C:\\a:b", kWindows, {"C:\\a:b"}},
      {"\"C:\\Program Files\\ff\";C:",
       kWindows,
       {"\"C:\\Program Files\\ff\"", "C:"}},
      {";", kWindows, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Whole lists are compared, so the order of the entries, which decides the search, must be
    // kept too.
    EXPECT_EQ(split_search_path(c.value, c.style), c.want);
  }
}

}  // namespace
}  // namespace qs
