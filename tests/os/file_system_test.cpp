// The regular-file test, the program directory and the PATH variable.
#include "os/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "support/windows_support.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/posix_test_support.h"
#endif

namespace qs {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

using FileSystemTest = ScratchTest;

TEST_F(FileSystemTest, RegularFileTestFollowsLinks) {
  const std::string file = write_file("clip.wav", "RIFF", 0644);
  // Mode 0 takes away every permission, yet the answer must stay true: the test is about the kind
  // of file, not whether it can be read.
  const std::string unreadable = write_file("locked.wav", "RIFF", 0);
  fs::create_directory(dir_ + "/folder.wav");
  fs::create_symlink(file, dir_ + "/link.wav");
  fs::create_symlink(dir_ + "/gone.wav", dir_ + "/broken.wav");
  fs::create_symlink(dir_ + "/folder.wav", dir_ + "/folder_link.wav");
  // Opening a FIFO for reading blocks until a writer comes, so a check that opened the path this
  // way would hang on this row.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool want;
  };
  // The last row has a NUL after the name of a real file. A system call would stop at the NUL and
  // find clip.wav, so the answer is false only if the whole string is considered. The length 5
  // covers the NUL and ".txt".
  const Case cases[] = {
      {file, true},
      {unreadable, true},
      {dir_ + "/link.wav", true},
      {dir_ + "/folder.wav", false},
      {dir_ + "/folder_link.wav", false},
      {dir_ + "/broken.wav", false},
      {dir_ + "/gone.wav", false},
      {dir_ + "/fifo", false},
      {"/dev/null", false},
      {file + "/inside", false},
      {"", false},
      {file + std::string("\0.txt", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(is_regular_file(c.path), c.want);
  }
}

TEST(FileSystem, ProgramDirectoryHoldsTheRunningProgram) {
  const std::string dir = program_directory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  // Callers add "/name" themselves, so a trailing slash is allowed only for the root.
  EXPECT_TRUE(dir == "/" || dir.back() != '/') << dir;
  // Equal to its normal form means no ".", ".." or doubled slash is left in the path.
  EXPECT_EQ(fs::path(dir).lexically_normal().string(), dir);
  // Ties the test to the name of its own executable, test_os; renaming that target breaks this
  // line.
  EXPECT_TRUE(is_regular_file(dir + "/test_os")) << dir;
}

TEST(FileSystem, NativePathStyleMatchesTheBuild) {
#ifdef _WIN32
  EXPECT_EQ(native_path_style(), PathStyle::kWindows);
#else
  EXPECT_EQ(native_path_style(), PathStyle::kPosix);
#endif
}

TEST(FileSystem, PathVariableIsEmptyWhenUnset) {
  const char* saved = std::getenv("PATH");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned.
  const std::string original = saved == nullptr ? "" : saved;
  ::setenv("PATH", "/opt/ff: :/usr/bin", 1);
  // The value comes back whole, with the entry that is a single space intact.
  EXPECT_EQ(path_variable(), "/opt/ff: :/usr/bin");
  ::unsetenv("PATH");
  EXPECT_EQ(path_variable(), "");
  // A variable that was unset at the start needs nothing more, as unsetenv has already left it so.
  if (saved != nullptr) {
    ::setenv("PATH", original.c_str(), 1);
  }
}

#else  // _WIN32

// The regular-file test on Windows names.
class RegularFile : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_test_folder("qs file");
    write_file(root_ / "take one.wav", "RIFF");
    fs::create_directories(root_ / "folder.wav");
  }
  void TearDown() override {
    // With an error code remove_all reports failure without throwing, so a leftover folder does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Joins with a backslash; the table also has a row with a forward slash, which must work as
  // well.
  std::string at(std::string_view name) const {
    return path_text(root_) + "\\" + std::string(name);
  }

  fs::path root_;
};

TEST_F(RegularFile, HoldsForFilesOnly) {
  struct Case {
    std::string path;
    bool want;
  };
  // NUL and CON are device names that Windows resolves in any folder, so they must not pass as
  // files. The row with an embedded NUL would match "take one.wav" if the name were cut there.
  const Case cases[] = {
      {.path = at("take one.wav"), .want = true},
      {.path = path_text(root_) + "/take one.wav", .want = true},
      {.path = at("folder.wav"), .want = false},
      {.path = at("missing.wav"), .want = false},
      {.path = at("missing\\take one.wav"), .want = false},
      {.path = at("take one.wav") + std::string(1, '\0') + "x", .want = false},
      {.path = "NUL", .want = false},
      {.path = "CON", .want = false},
      {.path = "\\\\.\\NUL", .want = false},
      {.path = "", .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_regular_file(c.path), c.want);
  }
}

TEST_F(RegularFile, HoldsForAFileThatAnotherProcessKeepsToItself) {
  const std::wstring name = wide(at("take one.wav"));
  // Share mode 0 makes any later open for reading fail, even from this same process, so one
  // process is enough to show that the answer does not depend on reading the file.
  const HANDLE locked =
      CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(is_regular_file(at("take one.wav")));
  CloseHandle(locked);
}

TEST_F(RegularFile, FollowsSymbolicLinks) {
  struct Case {
    std::string_view link;
    std::string_view target;
    DWORD flags;
    bool want;
  };
  // Windows stores in the link whether it leads to a folder, hence the directory flag on that row
  // alone.
  const Case cases[] = {
      {.link = "to file.wav",
       .target = "take one.wav",
       .flags = 0,
       .want = true},
      {.link = "to folder.wav",
       .target = "folder.wav",
       .flags = SYMBOLIC_LINK_FLAG_DIRECTORY,
       .want = false},
      {.link = "broken.wav",
       .target = "missing.wav",
       .flags = 0,
       .want = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link));
    const std::wstring link = wide(at(c.link));
    const std::wstring target = wide(at(c.target));
    // Windows lets a user without the right make links only in developer
    // mode; Wine reports success and makes none.
    if (!CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            c.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
      // Skipping also returns from the test, so the remaining rows are not tried. The attributes
      // queried above are those of the link itself, so the link to a missing file does not cause a
      // skip.
      GTEST_SKIP() << "cannot make symbolic links here";
    }
    EXPECT_EQ(is_regular_file(at(c.link)), c.want);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace qs
