// What the child-run tests of both platforms share: the fake child of
// fake_child.cpp, a scratch folder, and whether a child is gone.
#ifndef QS_TESTS_SUPPORT_CHILD_TEST_SUPPORT_H_
#define QS_TESTS_SUPPORT_CHILD_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "support/windows_support.h"
#else
#include <signal.h>

#include <cerrno>
#endif

namespace qs {

// A path as the UTF-8 text that run_children takes.
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string fake_child_path() {
#ifdef _WIN32
  return utf8_text(beside_this_test(QS_FAKE_CHILD_FILE_NAME));
#else
  return QS_FAKE_CHILD;
#endif
}

// True when the process with the id in `pid_text` (as the fake's "pid"
// order writes it) no longer runs.
inline bool process_gone(const std::string& pid_text) {
  const long pid = std::atol(pid_text.c_str());
  if (pid <= 0)
    return false;
#ifdef _WIN32
  return ends_within(static_cast<DWORD>(pid), 0);
#else
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// A scratch folder, with a blank in its name, removed after each test.
class ScratchFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qs child run " + std::to_string(std::random_device()()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The fake child's argument vector with these orders.
  static std::vector<std::string> fake(std::vector<std::string> orders) {
    orders.insert(orders.begin(), fake_child_path());
    return orders;
  }
  // The order that marks a fake alive in the scratch folder.
  std::string alive_here() const { return "alive:" + utf8_text(dir_); }
  // How many fakes marked themselves there.
  int started_here() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("started."))
        ++count;
    }
    return count;
  }

  std::filesystem::path dir_;
};

}  // namespace qs

#endif  // QS_TESTS_SUPPORT_CHILD_TEST_SUPPORT_H_
