// What run_children does on POSIX beyond the portable contract: signals,
// errno texts, what the child inherits, the parent's death, the pipes of a
// child and of what it leaves behind, and the break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/file_system.h"
#include "os/interrupt.h"
#include "os/process.h"
#include "support/child_test_support.h"
#include "support/posix_test_support.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

using ChildRunPosixTest = ScratchTest;
using Argvs = std::vector<std::vector<std::string>>;

ChildRun run(const std::vector<std::string>& argv) {
  return std::move(run_children(std::span(&argv, 1))[0]);
}

// Kills the process whose pid a test's child wrote to `pid_file`; false
// when the file holds none.
bool kill_left_behind(const std::string& pid_file) {
  std::string pid_text;
  std::ifstream(pid_file) >> pid_text;
  const pid_t left_behind = static_cast<pid_t>(std::atol(pid_text.c_str()));
  if (left_behind <= 0)
    return false;
  ::kill(left_behind, SIGKILL);
  return true;
}

std::set<std::string> open_descriptors_of_self() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(ChildRunPosixTest, ASignalGivesItsNegatedNumber) {
  struct Case {
    std::string body;
    std::int64_t want;
  };
  const Case cases[] = {
      {"kill -TERM $$", -SIGTERM},
      {"kill -KILL $$", -SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ChildRun result = run({script("status", c.body)});
    EXPECT_EQ(result.outcome, ChildOutcome::kExited);
    EXPECT_EQ(result.exit_status, c.want);
    EXPECT_EQ(result.start_error, "");
  }
}

TEST_F(ChildRunPosixTest, WaitsForAChildThatClosedItsPipesEarly) {
  struct Case {
    std::string body;
    std::string out;
    std::string err;
    std::int64_t status;
  };
  const Case cases[] = {
      {"echo early >&2; exec 2>&-; sleep 0.1; echo late; exit 3", "late\n",
       "early\n", 3},
      {"echo bye; exec >&- 2>&-; sleep 0.2; exit 4", "bye\n", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ChildRun result = run({script("early_close", c.body)});
    EXPECT_EQ(result.outcome, ChildOutcome::kExited);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// The pipes are read to their end, also when the child's own child keeps
// writing after the child has gone.
TEST_F(ChildRunPosixTest, ReadsThePipesToTheirEnd) {
  const ChildRun result =
      run({script("grandchild", "(sleep 0.2; echo grandchild) & echo child")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "child\ngrandchild\n");
}

// A process the child left behind with the pipes open cannot hold the run:
// once the child is reaped, the pipes are read for one more second at most,
// and what came in that second is kept.
TEST_F(ChildRunPosixTest, LeftBehindProcessHoldsTheRunOneSecondAtMost) {
  const std::string pid_file = dir_ + "/left_behind";
  const std::string program =
      script("wrapper",
             "echo child\n"
             "(sleep 0.2; echo left behind; exec sleep 30) &\n"
             "echo $! > '" +
                 pid_file +
                 "'\n"
                 "exit 5");
  const auto started = std::chrono::steady_clock::now();
  const ChildRun result = run({program});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(kill_left_behind(pid_file)) << "no pid in " << pid_file;
  EXPECT_EQ(result.outcome, ChildOutcome::kExited);
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.out, "child\nleft behind\n");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// The process the child leaves behind writes once the child has been
// reaped, which the observer, on the runner's own thread, holds up until
// well past the second after that end; by then a block of the process left
// behind waits in the pipe. It is read before the pipe is given up.
TEST_F(ChildRunPosixTest, BytesWaitingWhenTheRunnerComesLateAreRead) {
  const std::string pid_file = dir_ + "/left_behind";
  const std::string written = dir_ + "/written";
  const std::string program = script(
      "wrapper",
      "(sleep 0.3; echo hold >&2; head -c 65536 /dev/zero | tr '\\0' b;\n"
      " : > '" +
          written +
          "'; exec sleep 30) &\n"
          "echo $! > '" +
          pid_file +
          "'\n"
          "exit 0");
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> argv = {program};
  const std::vector<ChildRun> runs = run_children(
      std::span(&argv, 1), [&](std::size_t, std::string_view bytes) {
        if (bytes.find("hold") == std::string_view::npos)
          return;
        // Until the block is in the pipe and the second is surely over.
        while (!fs::exists(written) ||
               std::chrono::steady_clock::now() - started <
                   std::chrono::milliseconds(1800)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
  ASSERT_TRUE(kill_left_behind(pid_file)) << "no pid in " << pid_file;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, ChildOutcome::kExited);
  EXPECT_EQ(runs[0].err, "hold\n");
  EXPECT_EQ(runs[0].out.size(), 65536u);
  EXPECT_EQ(runs[0].out.find_first_not_of('b'), std::string::npos);
}

// A process left behind that writes without pause always has bytes
// waiting: the run still ends, with at least what the child wrote.
TEST_F(ChildRunPosixTest, AFloodLeftBehindStillEndsTheRun) {
  const std::string pid_file = dir_ + "/left_behind";
  const std::string program =
      script("wrapper", "echo child\n(exec yes flood) &\necho $! > '" +
                            pid_file + "'\nexit 0");
  const auto started = std::chrono::steady_clock::now();
  const ChildRun result = run({program});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(kill_left_behind(pid_file)) << "no pid in " << pid_file;
  EXPECT_EQ(result.outcome, ChildOutcome::kExited);
  EXPECT_TRUE(result.out.starts_with("child\nflood\n"))
      << result.out.substr(0, 40);
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A child that the kernel reaps by itself (SIGCHLD ignored, as a host may
// leave it) leaves no status to read: the failed wait is an outcome of its
// own with the system's text, not an exit status.
TEST_F(ChildRunPosixTest, WaitThatFailsIsItsOwnOutcome) {
  const std::string program = script("status", "echo out; exit 3");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        const ChildRun result = run({program});
        exit_with(result.outcome != ChildOutcome::kWaitFailed
                      ? "outcome " +
                            std::to_string(static_cast<int>(result.outcome))
                  : result.wait_error != "[Errno 10] No child processes"
                      ? "wait error '" + result.wait_error + "'"
                  : result.exit_status != 0 ? "an exit status was made up"
                                            : "");
      },
      testing::ExitedWithCode(0), "ok");
}

TEST_F(ChildRunPosixTest, ReportsWhyTheProgramCannotStart) {
  const std::string missing = dir_ + "/missing";
  const std::string not_executable =
      write_file("not_executable", "#!/bin/sh\nexit 0\n", 0644);
  const std::string not_a_program =
      write_file("not_a_program", "just some text\n", 0755);
  const std::string no_interpreter =
      write_file("no_interpreter", "#!/nonexistent/sh\nexit 0\n", 0755);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {missing, errno_text(2, "No such file or directory", missing)},
      {not_executable, errno_text(13, "Permission denied", not_executable)},
      {not_a_program, errno_text(8, "Exec format error", not_a_program)},
      {no_interpreter,
       errno_text(2, "No such file or directory", no_interpreter)},
      {dir_, errno_text(13, "Permission denied", dir_)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ChildRun result = run({c.path, "-i", "clip.wav"});
    EXPECT_EQ(result.outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(result.start_error, c.want);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

// Out of descriptors, as under a load: with every descriptor number below
// the limit taken, the pipes of the start fail with EMFILE. A start is
// tried again a few times within a fraction of a second, so a shortage
// that ends meanwhile (the limit raised again after 30 ms) lets the child
// run; one that lasts gives the start error.
TEST_F(ChildRunPosixTest, StartOutOfDescriptorsIsTriedAgain) {
  const std::string program = script("ok", "echo ran");
  struct Case {
    const char* name;
    bool shortage_ends;
  };
  for (const Case c : {Case{"shortage ends", true}, Case{"lasts", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // The thread that ends the shortage starts before it, as
          // starting a thread may need a descriptor under the sanitizers;
          // so does a run, as their first check of the type of an object
          // with virtual functions makes a pipe.
          (void)run({program});
          std::atomic<bool> running{false};
          std::atomic<bool> short_of_descriptors{false};
          rlimit before = {};
          ::getrlimit(RLIMIT_NOFILE, &before);
          std::thread restore;
          if (c.shortage_ends) {
            restore = std::thread([&] {
              running = true;
              while (!short_of_descriptors) {
                std::this_thread::yield();
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              ::setrlimit(RLIMIT_NOFILE, &before);
            });
            while (!running) {
              std::this_thread::yield();
            }
          }
          const int lowest_free = ::open("/dev/null", O_RDONLY);
          ::close(lowest_free);
          rlimit none = before;
          none.rlim_cur = static_cast<rlim_t>(lowest_free);
          if (::setrlimit(RLIMIT_NOFILE, &none) != 0) {
            exit_with("cannot lower the descriptor limit");
          }
          short_of_descriptors = true;
          const ChildRun result = run({program});
          if (restore.joinable()) {
            restore.join();
          }
          const std::string want_error =
              errno_text(EMFILE, "Too many open files", program);
          exit_with(c.shortage_ends
                        ? (result.outcome != ChildOutcome::kExited
                               ? "not run: " + result.start_error
                           : result.out != "ran\n" ? "out '" + result.out + "'"
                                                   : "")
                    : result.outcome != ChildOutcome::kNotStarted
                        ? "outcome " +
                              std::to_string(static_cast<int>(result.outcome))
                    : result.start_error != want_error
                        ? "start error '" + result.start_error + "'"
                        : "");
        },
        testing::ExitedWithCode(0), "ok");
  }
}

TEST_F(ChildRunPosixTest, ProgramDeletedAfterLocatingDoesNotStart) {
  const std::string program = script("ffmpeg", "exit 0");
  ASSERT_TRUE(is_regular_file(program));
  fs::remove(program);
  const ChildRun result = run({program});
  EXPECT_EQ(result.outcome, ChildOutcome::kNotStarted);
  EXPECT_EQ(result.start_error,
            errno_text(2, "No such file or directory", program));
}

// The child sees standard input, output and error and nothing else, even a
// descriptor the parent left inheritable.
TEST_F(ChildRunPosixTest, ChildInheritsNoOtherDescriptor) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(stray, 3);
  // "; true" keeps the shell from replacing itself with ls, so ls lists
  // the shell's descriptors rather than its own.
  const ChildRun result = run({"/bin/sh", "-c", "ls /proc/$$/fd; true"});
  ::close(stray);
  EXPECT_EQ(result.exit_status, 0);
  std::set<std::string> listed;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    listed.insert(line);
  }
  EXPECT_TRUE(listed.count("1") == 1 && listed.count("2") == 1) << result.out;
  listed.erase("0");
  listed.erase("1");
  listed.erase("2");
  EXPECT_TRUE(listed.empty()) << result.out;
}

TEST_F(ChildRunPosixTest, LeavesNoDescriptorOpenBehind) {
  const std::set<std::string> before = open_descriptors_of_self();
  (void)run({script("ok", "echo out; echo err >&2")});
  (void)run({dir_ + "/missing"});
  (void)run({write_file("not_a_program", "text\n", 0755)});
  EXPECT_EQ(open_descriptors_of_self(), before);
}

TEST_F(ChildRunPosixTest, ChildStartsWithNoSignalBlockedOrIgnored) {
  // Blocked and ignored here, as a host might leave them.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe = {};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  struct sigaction old_file_size = {};
  sigaction(SIGXFSZ, &ignore, &old_file_size);

  const ChildRun result = run({"/bin/cat", "/proc/self/status"});

  sigaction(SIGXFSZ, &old_file_size, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(result.exit_status, 0);
  const std::string blocked_mask = status_field(result.out, "SigBlk");
  const std::string ignored_mask = status_field(result.out, "SigIgn");
  ASSERT_NE(blocked_mask, "") << result.out;
  ASSERT_NE(ignored_mask, "") << result.out;
  EXPECT_EQ(std::stoull(blocked_mask, nullptr, 16), 0u) << blocked_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGPIPE)) << ignored_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGXFSZ)) << ignored_mask;
  EXPECT_FALSE(signal_in_mask(ignored_mask, SIGINT)) << ignored_mask;
}

// However the parent ends, even by SIGKILL, the child is killed with it.
// The test becomes the subreaper of what its middle process leaves behind,
// so it can see how the child ended.
TEST_F(ChildRunPosixTest, ChildDiesWithTheParent) {
  const std::string pid_file = dir_ + "/pid";
  const std::string program =
      script("long", "echo $$ > '" + pid_file + ".new'\n" + "mv '" + pid_file +
                         ".new' '" + pid_file + "'\nexec sleep 30");
  EXPECT_EXIT(
      {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
          exit_with("cannot become a subreaper");
        }
        const pid_t middle = ::fork();
        if (middle == 0) {
          (void)run({program});
          std::_Exit(0);
        }
        std::string pid_text;
        for (int i = 0; i < 500 && pid_text.empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::ifstream(pid_file) >> pid_text;
        }
        const pid_t child = static_cast<pid_t>(std::atol(pid_text.c_str()));
        if (child <= 0) {
          exit_with("the child did not start");
        }
        ::kill(middle, SIGKILL);
        int status = 0;
        ::waitpid(middle, &status, 0);
        // The child is ours now; it must be gone within a second.
        for (int i = 0; i < 100; ++i) {
          if (::waitpid(child, &status, WNOHANG) == child) {
            exit_with(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                          ? ""
                          : "the child ended otherwise");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        exit_with("the child outlived its parent");
      },
      testing::ExitedWithCode(0), "ok");
}

std::string check_killed(const ChildRun& result, const std::string& pid_text) {
  if (result.outcome != ChildOutcome::kInterrupted) {
    return "outcome is not kInterrupted";
  }
  if (result.exit_status != -SIGKILL) {
    return "exit status " + std::to_string(result.exit_status);
  }
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  if (pid <= 0) {
    return "no pid in '" + pid_text + "'";
  }
  if (::kill(pid, 0) == 0 || errno != ESRCH) {
    return "the child still exists";
  }
  return "";
}

TEST_F(ChildRunPosixTest, BreakKillsAChildThatIgnoresIt) {
  const std::string program =
      script("stubborn", "trap '' INT TERM HUP\necho $$\nexec sleep 30");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    EXPECT_EXIT(
        {
          install_handler_as_at_start();
          std::thread sender =
              signal_after(std::chrono::milliseconds(200), signal_number);
          const ChildRun result = run({program});
          sender.join();
          exit_with(check_killed(result, result.out));
        },
        testing::ExitedWithCode(0), "ok");
  }
}

// A child that closed both pipes leaves only the wait for its end, which
// the break must end as well.
TEST_F(ChildRunPosixTest, BreakEndsTheWaitForAChildWithoutPipes) {
  const std::string pid_file = dir_ + "/pid";
  const std::string program = script(
      "silent", "echo $$ > '" + pid_file + "'\nexec >&- 2>&-\nexec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = signal_after(std::chrono::milliseconds(300));
        const ChildRun result = run({program});
        sender.join();
        std::string pid_text;
        std::ifstream(pid_file) >> pid_text;
        exit_with(check_killed(result, pid_text));
      },
      testing::ExitedWithCode(0), "ok");
}

TEST_F(ChildRunPosixTest, BreakBeforeTheRunStartsNoChild) {
  const std::string marker = dir_ + "/started";
  const std::string program = script("marker", "touch '" + marker + "'");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        raise(SIGINT);
        if (!interrupt_requested()) {
          exit_with("the break was not recorded");
        }
        const ChildRun result = run({program});
        exit_with(result.outcome != ChildOutcome::kInterrupted
                      ? "outcome is not kInterrupted"
                  : fs::exists(marker) ? "the child was started"
                                       : "");
      },
      testing::ExitedWithCode(0), "ok");
}

TEST_F(ChildRunPosixTest, BreakEndsEveryChild) {
  const std::string stubborn =
      script("stubborn", "trap '' INT\necho $$\nexec sleep 30");
  const std::string plain = script("plain", "echo $$\nexec sleep 30");
  EXPECT_EXIT(
      {
        install_handler_as_at_start();
        std::thread sender = signal_after(std::chrono::milliseconds(300));
        const std::vector<ChildRun> runs =
            run_children(Argvs{{plain}, {stubborn}, {plain}, {stubborn}});
        sender.join();
        std::string failure;
        for (const ChildRun& run : runs) {
          if (run.outcome != ChildOutcome::kInterrupted)
            failure += "not interrupted; ";
          if (!process_gone(run.out))
            failure += "left behind: " + run.out + "; ";
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

}  // namespace
}  // namespace qs
