// The handlers for the break and the signals the program sets up at its
// start.
#include "os/interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "os/process.h"
#include "support/posix_test_support.h"
#endif

namespace qs {
namespace {

#ifndef _WIN32

const int kBreakSignalsTested[] = {SIGINT, SIGTERM, SIGHUP};

// SIGTERM and SIGHUP are the break as much as SIGINT is: recorded, not
// deadly.
TEST(InstallInterruptHandler, EachBreakSignalIsRecorded) {
  for (const int signal_number : kBreakSignalsTested) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(
        {
          install_handler_as_at_start();
          if (interrupt_requested()) {
            exit_with("a break before any signal");
          }
          raise(signal_number);
          exit_with(interrupt_requested() ? "" : "the break was not recorded");
        },
        testing::ExitedWithCode(0), "ok");
  }
}

// A host that started us with a break signal ignored keeps it ignored, for
// us and for FFmpeg (nohup does that with SIGHUP).
TEST(InstallInterruptHandler, IgnoredBreakStaysIgnored) {
  for (const int signal_number : kBreakSignalsTested) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(
        {
          install_handler_as_at_start();
          signal(signal_number, SIG_IGN);
          install_interrupt_handler();
          raise(signal_number);
          if (interrupt_requested()) {
            exit_with("a break was recorded");
          }
          const ChildRun result =
              std::move(run_children(std::vector<std::vector<std::string>>{
                  {"/bin/cat", "/proc/self/status"}})[0]);
          const std::string ignored = status_field(result.out, "SigIgn");
          exit_with(ignored.empty() ? "no SigIgn line"
                    : !signal_in_mask(ignored, signal_number)
                        ? "the signal is not ignored in the child"
                    : signal_in_mask(ignored, SIGPIPE)
                        ? "SIGPIPE ignored in the child"
                        : "");
        },
        testing::ExitedWithCode(0), "ok");
  }
}

// A write past the file-size limit fails with EFBIG, which the document
// writer reports, instead of ending the program by SIGXFSZ.
TEST(InstallInterruptHandler, WritePastTheFileSizeLimitGivesEfbig) {
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        char name[] = "/tmp/qs_file_size_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
          exit_with("no scratch file");
        }
        ::unlink(name);
        rlimit limit = {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
          exit_with("no file-size limit");
        }
        const ssize_t within = ::write(fd, "abcd", 4);
        const ssize_t beyond = ::write(fd, "e", 1);
        exit_with(within == 4 && beyond == -1 && errno == EFBIG ? ""
                                                                : "no EFBIG");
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
