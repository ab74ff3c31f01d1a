// What the POSIX tests of child runs and signals share: a scratch directory
// for fake programs, the system's error text, a forked test's verdict, and
// a signal sent from another thread.
#ifndef QS_TESTS_SUPPORT_POSIX_TEST_SUPPORT_H_
#define QS_TESTS_SUPPORT_POSIX_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "os/interrupt.h"

namespace qs {

// A scratch directory for fake programs, removed after each test.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qs_child_run_XXXXXX")
            .string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string write_file(const std::string& name, const std::string& content,
                         mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // An executable /bin/sh script with `body` after its #! line.
  std::string script(const std::string& name, const std::string& body) {
    return write_file(name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  std::string dir_;
};

// A start error's text: "[Errno 2] No such file or directory: 'path'".
inline std::string errno_text(int number, std::string_view message,
                              const std::string& path) {
  return "[Errno " + std::to_string(number) + "] " + std::string(message) +
         ": '" + path + "'";
}

// Signals are tested in a forked child of the test (EXPECT_EXIT), so that
// the handlers and a recorded break stay out of the other tests. Each check
// gives "" or what went wrong; the forked child prints it and exits with 0
// or 1.
[[noreturn]] inline void exit_with(const std::string& failure) {
  std::fputs(failure.empty() ? "ok" : failure.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

// The handlers as main installs them, from the default dispositions.
inline void install_handler_as_at_start() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  install_interrupt_handler();
}

// Sends `signal_number` to the whole process after `delay`, from a thread
// that keeps it blocked itself so that the main thread takes it.
inline std::thread signal_after(std::chrono::milliseconds delay,
                                int signal_number = SIGINT) {
  return std::thread([delay, signal_number] {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    std::this_thread::sleep_for(delay);
    ::kill(::getpid(), signal_number);
  });
}

// The value of one "Name:\t..." line of /proc/<pid>/status text.
inline std::string status_field(const std::string& status,
                                const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(name + ":")) {
      return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
  }
  return "";
}

inline bool signal_in_mask(const std::string& hex_mask, int signal_number) {
  return ((std::stoull(hex_mask, nullptr, 16) >> (signal_number - 1)) & 1) != 0;
}

}  // namespace qs

#endif  // QS_TESTS_SUPPORT_POSIX_TEST_SUPPORT_H_
