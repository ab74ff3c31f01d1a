// Several children at once: they run together, each keeps its own output,
// and a failure or the break ends every other one, none left behind.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/posix_test_support.h"
#include "os/process.h"

namespace qs {
namespace {

using RunChildrenTest = ScratchTest;
using Argvs = std::vector<std::vector<std::string>>;

bool gone(const std::string& pid_text) {
  const pid_t pid = static_cast<pid_t>(std::atol(pid_text.c_str()));
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Each child marks that it runs, then waits for all the others to do the
// same: a run one after another would never get past the first.
TEST_F(RunChildrenTest, AllRunAtOnceAndKeepTheirOwnOutput) {
  const std::string program =
      script("meet", "touch '" + dir_ +
                         "/here.'$1\n"
                         "n=0\n"
                         "while [ $(ls '" +
                         dir_ +
                         "' | grep -c '^here\\.') -lt 4 ]; do\n"
                         "  n=$((n+1)); [ $n -gt 200 ] && exit 9; sleep 0.05\n"
                         "done\n"
                         "echo out $1; echo err $1 >&2; exit $2");
  const Argvs argvs = {{program, "a", "0"},
                       {program, "b", "0"},
                       {program, "c", "0"},
                       {program, "d", "0"}};
  const std::vector<ChildRun> runs = run_children(argvs);
  ASSERT_EQ(runs.size(), 4u);
  const char* names[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(runs[i].outcome, ChildOutcome::kExited);
    EXPECT_EQ(runs[i].exit_status, 0);
    EXPECT_EQ(runs[i].out, std::string("out ") + names[i] + "\n");
    EXPECT_EQ(runs[i].err, std::string("err ") + names[i] + "\n");
  }
}

// The first child fails at once; the others would run for half a minute
// and ignore SIGTERM and SIGINT. They are killed after the grace period.
TEST_F(RunChildrenTest, AFailureEndsTheOthers) {
  const std::string failing = script("fail", "echo broken >&2; exit 3");
  const std::string stubborn =
      script("stubborn", "trap '' INT TERM\necho $$\nexec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  const std::vector<ChildRun> runs =
      run_children(Argvs{{stubborn}, {failing}, {stubborn}});
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(10));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].outcome, ChildOutcome::kExited);
  EXPECT_EQ(runs[1].exit_status, 3);
  EXPECT_EQ(runs[1].err, "broken\n");
  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].outcome, ChildOutcome::kInterrupted);
    EXPECT_EQ(runs[i].exit_status, -SIGKILL);
    EXPECT_TRUE(gone(runs[i].out)) << runs[i].out;
  }
}

TEST_F(RunChildrenTest, AStartErrorEndsTheStartedAndStartsNoMore) {
  const std::string stubborn =
      script("stubborn", "trap '' INT TERM\necho $$\nexec sleep 30");
  const std::string missing = dir_ + "/missing";
  const std::vector<ChildRun> runs =
      run_children(Argvs{{stubborn}, {missing}, {stubborn}});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].outcome, ChildOutcome::kInterrupted);
  EXPECT_TRUE(gone(runs[0].out)) << runs[0].out;
  EXPECT_EQ(runs[1].outcome, ChildOutcome::kNotStarted);
  EXPECT_EQ(runs[1].start_error,
            errno_text(ENOENT, "No such file or directory", missing));
  EXPECT_EQ(runs[2].outcome, ChildOutcome::kInterrupted);
  EXPECT_EQ(runs[2].out, "");
}

// The observer is given every child's standard error, piece by piece with
// the child's place, one call at a time, from the calling thread, and
// never once run_children has returned; also when a failure ends the run
// while the others are still writing.
TEST_F(RunChildrenTest, ObserverSeesEachChildsErrorByItsPlace) {
  const std::string talker =
      script("talker",
             "for i in 1 2 3 4 5; do\n"
             "  printf 'time=%s.%s\\r' $1 $i >&2; sleep 0.03\n"
             "done\n"
             "echo done $1 >&2; exit $2");
  const std::string stubborn =
      script("stubborn",
             "trap '' INT TERM\n"
             "while :; do echo still >&2; sleep 0.02; done");
  struct Case {
    std::string name;
    Argvs argvs;
  };
  const Case cases[] = {
      {"all end well",
       {{talker, "a", "0"}, {talker, "b", "0"}, {talker, "c", "0"}}},
      {"a failure stops one still writing",
       {{stubborn}, {talker, "x", "4"}, {talker, "y", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen(c.argvs.size());
    std::atomic<int> inside{0};
    bool overlapped = false;
    bool other_thread = false;
    bool out_of_range = false;
    std::atomic<bool> returned{false};
    std::atomic<int> late_calls{0};
    const std::thread::id caller = std::this_thread::get_id();
    const std::vector<ChildRun> runs =
        run_children(c.argvs, [&](std::size_t child, std::string_view bytes) {
          if (returned)
            ++late_calls;
          if (inside.fetch_add(1) != 0)
            overlapped = true;
          if (std::this_thread::get_id() != caller)
            other_thread = true;
          if (child < seen.size())
            seen[child].append(bytes);
          else
            out_of_range = true;
          inside.fetch_sub(1);
        });
    returned = true;
    ASSERT_EQ(runs.size(), c.argvs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(seen[i], runs[i].err) << i;
    }
    EXPECT_NE(seen[1].find("time="), std::string::npos);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(other_thread);
    EXPECT_FALSE(out_of_range);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(late_calls, 0);
  }
}

TEST_F(RunChildrenTest, BreakEndsEveryChild) {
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
          if (!gone(run.out))
            failure += "left behind: " + run.out + "; ";
        }
        exit_with(failure);
      },
      testing::ExitedWithCode(0), "ok");
}

}  // namespace
}  // namespace qs
#endif
