/*
 * Checks the search for the FFmpeg program at three levels: the fixed places around the program's
 * directory, the full ordered list of paths to try, and the search over real files. The first two
 * work on texts with the path style as an argument, so Windows and POSIX rules are both tested on
 * any system. The tests of find_ffmpeg, built only off Windows, use a fixture that swaps PATH and
 * puts it back afterwards. PATH and the working directory belong to the whole process, so these
 * tests must not run side by side in one process.
 */
#include "ffmpeg/locator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qs {
namespace {

namespace fs = std::filesystem;

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// One candidate lies in the directory's own "ffmpeg" folder and three in the "bin" folder next to
// the directory. The names ending in ".exe" are listed under POSIX rules too.
TEST(FixedCandidates, LieInAndBesideTheProgramDirectory) {
  struct Case {
    std::string_view dir;
    PathStyle style;
    std::vector<std::string> want;
  };
  // The parent is worked out in the text itself, so "/opt/host/detect" gives
  // "/opt/host/bin/ffmpeg" with no ".." left in it. A network share such as "\\server\share\"
  // counts as a root, and its "bin" stays inside the share.
  const Case cases[] = {
      {"C:\\Apps\\Host\\detect",
       kWindows,
       {"C:\\Apps\\Host\\detect\\ffmpeg\\ffmpeg.exe",
        "C:\\Apps\\Host\\bin\\ffmpeg.exe", "C:\\Apps\\Host\\bin\\ffmpeg",
        "C:\\Apps\\Host\\bin\\win\\ffmpeg.exe"}},
      {"/opt/host/detect",
       kPosix,
       {"/opt/host/detect/ffmpeg/ffmpeg.exe", "/opt/host/bin/ffmpeg.exe",
        "/opt/host/bin/ffmpeg", "/opt/host/bin/win/ffmpeg.exe"}},
      // At a root the ".." has nothing to remove and is dropped.
      {"C:\\",
       kWindows,
       {"C:\\ffmpeg\\ffmpeg.exe", "C:\\bin\\ffmpeg.exe", "C:\\bin\\ffmpeg",
        "C:\\bin\\win\\ffmpeg.exe"}},
      {"/",
       kPosix,
       {"/ffmpeg/ffmpeg.exe", "/bin/ffmpeg.exe", "/bin/ffmpeg",
        "/bin/win/ffmpeg.exe"}},
      {"\\\\server\\share\\",
       kWindows,
       {"\\\\server\\share\\ffmpeg\\ffmpeg.exe",
        "\\\\server\\share\\bin\\ffmpeg.exe", "\\\\server\\share\\bin\\ffmpeg",
        "\\\\server\\share\\bin\\win\\ffmpeg.exe"}},
      {"\\\\server\\share\\tools\\detect",
       kWindows,
       {"\\\\server\\share\\tools\\detect\\ffmpeg\\ffmpeg.exe",
        "\\\\server\\share\\tools\\bin\\ffmpeg.exe",
        "\\\\server\\share\\tools\\bin\\ffmpeg",
        "\\\\server\\share\\tools\\bin\\win\\ffmpeg.exe"}},
      // The program's place unknown: nothing to look beside.
      {"", kPosix, {}},
      {"", kWindows, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(fixed_candidates(c.dir, c.style), c.want);
  }
}

// In each PATH folder Windows rules try "ffmpeg.exe" before "ffmpeg", while POSIX rules try
// "ffmpeg" alone.
TEST(LocatorProbes, TryHintFixedPlacesThenEachPathFolder) {
  struct Case {
    std::string_view name;
    // No value and an empty text both mean that there is no hint. Any other text becomes the first
    // probe character for character, with its "..", slashes and trailing space.
    std::optional<std::string> hint;
    std::string_view dir;
    // Entries are split at ";" under Windows rules and at ":" under POSIX rules. Empty entries are
    // dropped, so "::" gives no probe at all.
    std::string_view path_env;
    PathStyle style;
    std::vector<std::string> want;
  };
  // A separator is added only where the entry needs one: "/opt/ff/" gives "/opt/ff/ffmpeg", and
  // the bare drive "C:" gives "C:ffmpeg.exe", since a backslash there would change the meaning to
  // the drive's root. Quotes and spaces around an entry are kept as part of the folder's name.
  const Case cases[] = {
      {"windows PATH with empty entries",
       std::nullopt,
       "",
       ";C:\\tools;;C:\\ff\\bin;",
       kWindows,
       {"C:\\tools\\ffmpeg.exe", "C:\\tools\\ffmpeg", "C:\\ff\\bin\\ffmpeg.exe",
        "C:\\ff\\bin\\ffmpeg"}},
      {"posix PATH",
       std::nullopt,
       "",
       "/usr/local/bin:/usr/bin",
       kPosix,
       {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}},
      {"entries ending in a separator",
       std::nullopt,
       "",
       "C:\\ff\\;D:/ff/",
       kWindows,
       {"C:\\ff\\ffmpeg.exe", "C:\\ff\\ffmpeg", "D:/ff/ffmpeg.exe",
        "D:/ff/ffmpeg"}},
      {"posix entry ending in a slash",
       std::nullopt,
       "",
       "/opt/ff/::./",
       kPosix,
       {"/opt/ff/ffmpeg", "./ffmpeg"}},
      {"bare drive and quoted entry, kept as written",
       std::nullopt,
       "",
       "C:;\"C:\\Program Files\\ff\"; D:\\x ",
       kWindows,
       {"C:ffmpeg.exe", "C:ffmpeg", "\"C:\\Program Files\\ff\"\\ffmpeg.exe",
        "\"C:\\Program Files\\ff\"\\ffmpeg", " D:\\x \\ffmpeg.exe",
        " D:\\x \\ffmpeg"}},
      {"relative entries stay relative",
       std::nullopt,
       "",
       ".:bin:~/bin",
       kPosix,
       {"./ffmpeg", "bin/ffmpeg", "~/bin/ffmpeg"}},
      {"everything in order",
       std::string("rel/../ff"),
       "/opt/host/detect",
       "/usr/bin",
       kPosix,
       {"rel/../ff", "/opt/host/detect/ffmpeg/ffmpeg.exe",
        "/opt/host/bin/ffmpeg.exe", "/opt/host/bin/ffmpeg",
        "/opt/host/bin/win/ffmpeg.exe", "/usr/bin/ffmpeg"}},
      {"windows hint verbatim, forward slashes kept",
       std::string("D:/x/../ffmpeg.exe "),
       "C:\\",
       "",
       kWindows,
       {"D:/x/../ffmpeg.exe ", "C:\\ffmpeg\\ffmpeg.exe", "C:\\bin\\ffmpeg.exe",
        "C:\\bin\\ffmpeg", "C:\\bin\\win\\ffmpeg.exe"}},
      {"empty hint is no hint",
       std::string(),
       "",
       "/usr/bin",
       kPosix,
       {"/usr/bin/ffmpeg"}},
      {"nothing to try", std::nullopt, "", "::", kPosix, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locator_probes(c.hint, c.dir, c.path_env, c.style), c.want);
  }
}

#ifndef _WIN32

// A temporary directory with files, directories and links in it, put in
// place of PATH (and, for relative probes, of the working directory) for
// the length of one test. The program's own directory is the test build
// directory, which holds none of the fixed candidates.
class FindFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "qs_locator_XXXXXX").string();
    // mkdtemp writes the final name over the X's in the buffer it is given, so it needs the
    // string's own writable data, and the pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    old_cwd_ = fs::current_path();
    // The value is copied because the pointer from getenv may not outlast the next change of the
    // environment. An empty optional records that PATH was not set, which differs from an empty
    // PATH.
    if (const char* path = std::getenv("PATH")) {
      old_path_ = path;
    }
    // Without this an FFmpeg installed on the machine could be found in place of the test's files.
    unsetenv("PATH");
  }

  void TearDown() override {
    // A test may have moved into the temporary directory, so the old working directory comes back
    // before that one is removed.
    fs::current_path(old_cwd_);
    if (old_path_) {
      setenv("PATH", old_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    // With an error code remove_all reports a failure there instead of throwing, so leftovers do
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Creates the regular file `name` (and its folders) below the root; its
  // full path.
  std::string file(const std::string& name) {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is written before
    // the path is returned.
    std::ofstream(path) << "#!/bin/sh\n";
    return path.string();
  }

  // A folder that already exists is accepted, so tests also call this to get the full path of one
  // that file() has made.
  std::string dir(const std::string& name) {
    const fs::path path = root_ / name;
    fs::create_directories(path);
    return path.string();
  }

  std::string link(const std::string& name, const std::string& target) {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    // The target need not exist, which lets a test make a broken link.
    fs::create_symlink(target, path);
    return path.string();
  }

  void set_path(const std::string& value) { setenv("PATH", value.c_str(), 1); }

  fs::path root_;

 private:
  fs::path old_cwd_;
  std::optional<std::string> old_path_;
};

TEST_F(FindFfmpegTest, HintThatIsAFileWinsVerbatim) {
  const std::string hinted = file("hinted/my ffmpeg");
  // A second match on PATH shows that the hint is preferred and not merely the only file there is.
  file("on_path/ffmpeg");
  set_path(dir("on_path"));
  EXPECT_EQ(find_ffmpeg(hinted), hinted);

  // A relative hint is taken against the working directory, as written.
  fs::current_path(root_);
  EXPECT_EQ(find_ffmpeg(std::string("hinted/../hinted/my ffmpeg")),
            "hinted/../hinted/my ffmpeg");
}

TEST_F(FindFfmpegTest, HintThatIsNoFileIsPassedOver) {
  const std::string on_path = file("on_path/ffmpeg");
  set_path(dir("on_path"));
  // A directory, a missing path and an empty text are each passed over without an error, and the
  // search goes on to PATH.
  const std::string hints[] = {dir("hint_dir"), (root_ / "missing").string(),
                               ""};
  for (const std::string& hint : hints) {
    SCOPED_TRACE(hint);
    EXPECT_EQ(find_ffmpeg(hint), on_path);
  }
  EXPECT_EQ(find_ffmpeg(std::nullopt), on_path);
}

TEST_F(FindFfmpegTest, PathFoldersInOrderFirstRegularFileWins) {
  dir("a/ffmpeg");                                 // a directory of that name
  link("b/ffmpeg", (root_ / "nowhere").string());  // a broken link
  const std::string target = file("target/real");
  const std::string via_link = link("c/ffmpeg", target);
  file("d/ffmpeg");
  set_path(root_.string() + "/a:" + root_.string() + "/b:" + root_.string() +
           "/c:" + root_.string() + "/d");
  // The answer is the path of the link and not that of its target. The file in "d" would do as
  // well but comes later in PATH.
  EXPECT_EQ(find_ffmpeg(std::nullopt), via_link);
}

// The path found is returned as it was put together: a trailing slash is not doubled, ".." is not
// resolved, and "." gives the relative "./ffmpeg", which holds only for the current working
// directory.
TEST_F(FindFfmpegTest, ResultIsTheProbeAsJoined) {
  file("d/ffmpeg");
  set_path(root_.string() + "/d/");
  EXPECT_EQ(find_ffmpeg(std::nullopt), root_.string() + "/d/ffmpeg");

  set_path(root_.string() + "/d/../d");
  EXPECT_EQ(find_ffmpeg(std::nullopt), root_.string() + "/d/../d/ffmpeg");

  fs::current_path(root_ / "d");
  set_path(".");
  EXPECT_EQ(find_ffmpeg(std::nullopt), "./ffmpeg");
}

// Being a regular file is enough. Whether it may be executed shows only when it is started.
TEST_F(FindFfmpegTest, FileWithoutExecutePermissionIsReturned) {
  const std::string plain = file("d/ffmpeg");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  set_path(root_.string() + "/d");
  EXPECT_EQ(find_ffmpeg(std::nullopt), plain);
}

TEST_F(FindFfmpegTest, NothingFoundGivesNoPath) {
  file("d/ffmpeg");
  // Standing in the folder that holds the file gives the empty entries below their meaning: read
  // as the working directory, the way a POSIX shell reads them, they would find it.
  fs::current_path(root_ / "d");
  // No PATH at all; then entries that never lead to the file: empty ones
  // (they do not stand for the working directory) and a quoted folder.
  EXPECT_EQ(find_ffmpeg(std::nullopt), std::nullopt);
  set_path("::");
  EXPECT_EQ(find_ffmpeg(std::nullopt), std::nullopt);
  // The quotes count as part of the folder's name, and no such folder exists.
  set_path("\"" + root_.string() + "/d\"");
  EXPECT_EQ(find_ffmpeg(std::nullopt), std::nullopt);
  // The name is joined to this entry as to any other, and the resulting ".../d/ffmpeg/ffmpeg"
  // cannot exist below a regular file.
  set_path(root_.string() + "/d/ffmpeg");  // the file itself, not a folder
  EXPECT_EQ(find_ffmpeg(std::nullopt), std::nullopt);
}

#endif  // _WIN32

}  // namespace
}  // namespace qs
