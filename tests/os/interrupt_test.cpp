// The handlers for the break and the signals the program sets up at its
// start.
#include "os/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/posix_test_support.h"
#include "os/process.h"
#endif

namespace qs {
namespace {

#ifndef _WIN32

// A host that started us with the break ignored keeps it ignored, for us
// and for FFmpeg.
TEST(InstallInterruptHandler, IgnoredBreakStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        install_interrupt_handler();
        raise(SIGINT);
        if (interrupt_requested()) {
          exit_with("a break was recorded");
        }
        const ChildRun result = run_child(
            std::vector<std::string>{"/bin/cat", "/proc/self/status"});
        const std::string ignored = status_field(result.out, "SigIgn");
        exit_with(ignored.empty() ? "no SigIgn line"
                  : !signal_in_mask(ignored, SIGINT)
                      ? "SIGINT not ignored in the child"
                  : signal_in_mask(ignored, SIGPIPE)
                      ? "SIGPIPE ignored in the child"
                      : "");
      },
      testing::ExitedWithCode(0), "ok");
}

TEST(InstallInterruptHandler, BrokenOutputGivesEpipe) {
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        int fds[2];
        if (::pipe(fds) != 0) {
          exit_with("no pipe");
        }
        ::close(fds[0]);
        const ssize_t n = ::write(fds[1], "x", 1);
        exit_with(n == -1 && errno == EPIPE ? "" : "no EPIPE");
      },
      testing::ExitedWithCode(0), "ok");
}

#endif  // _WIN32

}  // namespace
}  // namespace qs
