// The contract of run_children that holds on every platform, shown with
// the fake child: words, streams, statuses, refusals, several children at
// once and at most so many, and the stop that a failure brings.
#include "os/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "os/pipe_drain.h"
#include "support/child_test_support.h"

namespace qs {
namespace {

using Argvs = std::vector<std::vector<std::string>>;
using ChildRunTest = ScratchFolderTest;

ChildRun run_one(const std::vector<std::string>& argv) {
  return std::move(run_children(std::span(&argv, 1))[0]);
}

// What a fake's alive: order wrote: how many were alive and how many had
// started when it began.
struct AliveCount {
  int alive = -1;
  int started = -1;
};
AliveCount alive_count(const std::string& out) {
  AliveCount count;
  std::string word;
  std::istringstream(out) >> word >> count.alive >> word >> count.started;
  return count;
}

TEST_F(ChildRunTest, ReturnsTheExitStatus) {
  struct Case {
    std::vector<std::string> orders;
    std::int64_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{"exit:1"}, 1},
      {{"exit:255"}, 255},
      {{"out:x", "exit:7", "out:never"}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.orders));
    const ChildRun run = run_one(fake(c.orders));
    EXPECT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
    EXPECT_EQ(run.exit_status, c.want);
    EXPECT_EQ(run.start_error, "");
  }
}

TEST_F(ChildRunTest, EachWordArrivesWhole) {
  const std::vector<std::string> words = {"a b",
                                          "it's",
                                          "say \"hi\"",
                                          "",
                                          "back\\slash",
                                          "trailing\\",
                                          "two\\\\",
                                          "\\\"",
                                          "\\\\server\\share\\x.wav",
                                          "*",
                                          "$HOME",
                                          "-",
                                          "tab\there",
                                          "x&y|z^%PATH%",
                                          "; exit 7",
                                          "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5"};
  std::vector<std::string> argv = fake({"words"});
  argv.insert(argv.end(), words.begin(), words.end());
  std::string want;
  for (const std::string& word : words) {
    want += "[" + word + "]\n";
  }
  const ChildRun run = run_one(argv);
  EXPECT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, want);
  EXPECT_EQ(run.err, "");
}

TEST_F(ChildRunTest, KeepsTheStreamsApartAndTheBytesRaw) {
  const ChildRun run =
      run_one(fake({"out:out%0D%0A%FF", "err:err%0D", "out:%00", "exit:3"}));
  EXPECT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, std::string("out\r\n\xFF\0", 7));
  EXPECT_EQ(run.err, "err\r");
}

// Each stream gets far more than a pipe holds, in turns, so a reader that
// waited on one stream while the child fills the other would never finish.
TEST_F(ChildRunTest, DrainsTwoLargeStreamsTogether) {
  const ChildRun run = run_one(fake({"fill:4194304"}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.size(), 4194304u);
  EXPECT_EQ(run.err.size(), 4194304u);
  EXPECT_EQ(run.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
}

// Many children at once each write a mebibyte to both streams and end at
// once, leaving their pipes full for readers that a busy machine runs late:
// none loses a byte.
TEST_F(ChildRunTest, ManyEndingRightAfterALargeWriteLoseNothing) {
  const Argvs argvs(24, fake({"fill:1048576"}));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::vector<ChildRun> runs = run_children(argvs);
    ASSERT_EQ(runs.size(), argvs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].outcome, ChildOutcome::kExited)
          << i << ": " << runs[i].start_error;
      EXPECT_EQ(runs[i].out.size(), 1048576u) << i;
      EXPECT_EQ(runs[i].err.size(), 1048576u) << i;
    }
  }
}

// The observer holds the standard error's reading for two seconds at its
// first piece, while the child writes the rest and ends: the second after
// the end is long over when the reading goes on, and nothing else holds
// the pipe, so all that the child wrote is there all the same.
TEST_F(ChildRunTest, AReadingLateForTheDeadlineLosesNothing) {
  const std::vector<std::string> argv =
      fake({"err:first", "sleep:200", "fill:4000", "exit:0"});
  bool held = false;
  const std::vector<ChildRun> runs =
      run_children(std::span(&argv, 1), [&held](std::size_t, std::string_view) {
        if (!held) {
          held = true;
          std::this_thread::sleep_for(std::chrono::seconds(2));
        }
      });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, ChildOutcome::kExited) << runs[0].start_error;
  EXPECT_EQ(runs[0].out, std::string(4000, 'o'));
  EXPECT_EQ(runs[0].err, "first" + std::string(4000, 'e'));
}

// The reading of an ended child's pipe stops only for a process left behind
// that holds it, and not before its second is over and what was waiting
// then has been read.
TEST(ShouldStopDraining, OnlyForAWriterLeftBehindOnceTheWaitingIsRead) {
  struct Case {
    const char* name;
    PipeLook look;
    bool want;
  };
  const Case cases[] = {
      {"within the second, nothing waiting", {false, true, 0, false}, false},
      {"within the second, no writer", {false, false, 0, false}, false},
      {"within the second, bytes owed were read",
       {false, true, 0, true},
       false},
      {"no writer: the end comes by itself", {true, false, 0, false}, false},
      {"no writer, bytes waiting", {true, false, 4096, false}, false},
      {"no writer, even once the owed are read",
       {true, false, 10, true},
       false},
      {"a writer, bytes waiting", {true, true, 1, false}, false},
      {"a writer, nothing waiting", {true, true, 0, false}, true},
      {"a writer, nothing waiting, owed read", {true, true, 0, true}, true},
      {"a writer flooding, the owed read", {true, true, 65536, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(should_stop_draining(c.look), c.want);
  }
}

TEST_F(ChildRunTest, AProgramThatCannotStartIsNotStarted) {
  const ChildRun run = run_one({utf8_text(dir_ / "missing"), "-version"});
  EXPECT_EQ(run.outcome, ChildOutcome::kNotStarted);
  EXPECT_NE(run.start_error, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// A vector that the system must not be given stops the whole list before
// any child starts: it is kNotStarted with the reason, the others are
// kInterrupted, as the children a failed start leaves unstarted.
TEST_F(ChildRunTest, ARefusedVectorStartsNoneAndInterruptsTheOthers) {
  struct Case {
    std::vector<std::string> refused;
    std::string want;
  };
  const Case cases[] = {
      {{}, "no program to start"},
      {fake({alive_here(), std::string("a\0b", 3)}), "embedded null byte"},
      {{fake_child_path() + std::string(1, '\0') + "x"}, "embedded null byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Argvs argvs = {fake({alive_here()}), c.refused, fake({alive_here()})};
    const std::vector<ChildRun> runs = run_children(argvs);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].outcome, ChildOutcome::kInterrupted);
    EXPECT_EQ(runs[1].outcome, ChildOutcome::kNotStarted);
    EXPECT_EQ(runs[1].start_error, c.want);
    EXPECT_EQ(runs[2].outcome, ChildOutcome::kInterrupted);
    for (const std::size_t i : {0u, 2u}) {
      EXPECT_EQ(runs[i].start_error, "") << i;
    }
    EXPECT_EQ(started_here(), 0);
  }
}

// Each child marks that it runs, then waits for all the others to do the
// same: a run one after another would never get past the first.
TEST_F(ChildRunTest, AllRunAtOnceAndKeepTheirOwnOutput) {
  const char* names[] = {"a", "b", "c", "d"};
  Argvs argvs;
  for (const char* name : names) {
    argvs.push_back(
        fake({alive_here(), "meet:4", std::string("out:out ") + name,
              std::string("err:err ") + name}));
  }
  const std::vector<ChildRun> runs = run_children(argvs);
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(runs[i].outcome, ChildOutcome::kExited) << runs[i].start_error;
    EXPECT_EQ(runs[i].exit_status, 0);
    EXPECT_TRUE(runs[i].out.ends_with(std::string("out ") + names[i]))
        << runs[i].out;
    EXPECT_EQ(runs[i].err, std::string("err ") + names[i]);
  }
}

// The failing child ends at once; the others would run for half a minute.
// They are killed after the grace period and keep what they wrote before:
// their process ids, by which the test sees that they are gone.
TEST_F(ChildRunTest, AFailureEndsTheOthersWithWhatTheyWrote) {
  const std::vector<std::string> long_one = fake({"pid", "sleep:30000"});
  const auto started = std::chrono::steady_clock::now();
  const std::vector<ChildRun> runs = run_children(
      Argvs{long_one, fake({"sleep:200", "err:broken", "exit:3"}), long_one});
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(10));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].outcome, ChildOutcome::kExited);
  EXPECT_EQ(runs[1].exit_status, 3);
  EXPECT_EQ(runs[1].err, "broken");
  for (const std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].outcome, ChildOutcome::kInterrupted);
    EXPECT_TRUE(runs[i].out.ends_with("\n")) << "lost: '" << runs[i].out << "'";
    EXPECT_TRUE(process_gone(runs[i].out)) << runs[i].out;
  }
}

TEST_F(ChildRunTest, AStartErrorEndsTheStartedAndStartsNoMore) {
  const std::vector<ChildRun> runs =
      run_children(Argvs{fake({"pid", "sleep:30000"}),
                         {utf8_text(dir_ / "missing")},
                         fake({alive_here()})});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].outcome, ChildOutcome::kInterrupted);
  EXPECT_TRUE(process_gone(runs[0].out)) << runs[0].out;
  EXPECT_EQ(runs[1].outcome, ChildOutcome::kNotStarted);
  EXPECT_NE(runs[1].start_error, "");
  EXPECT_EQ(runs[2].outcome, ChildOutcome::kInterrupted);
  EXPECT_EQ(runs[2].out, "");
  EXPECT_EQ(started_here(), 0);
}

// Every fake reports how many were alive and how many had started when it
// began; each stays a while, so a runner that started more than `at_once`
// would have more of them meet.
TEST_F(ChildRunTest, AtMostSoManyRunAtOnceInTheListsOrder) {
  for (const std::size_t at_once : {1u, 2u, 3u}) {
    SCOPED_TRACE(at_once);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The first ones wait for each other, so that slow starts cannot hide
    // unused room.
    const Argvs argvs(7, fake({alive_here(), "meet:" + std::to_string(at_once),
                               "sleep:300"}));
    const std::vector<ChildRun> runs = run_children(argvs, {}, at_once);
    ASSERT_EQ(runs.size(), argvs.size());
    int most_alive = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(runs[i].outcome, ChildOutcome::kExited) << runs[i].start_error;
      const AliveCount count = alive_count(runs[i].out);
      EXPECT_GE(count.alive, 1) << runs[i].out;
      EXPECT_LE(count.alive, static_cast<int>(at_once)) << runs[i].out;
      most_alive = std::max(most_alive, count.alive);
      if (at_once == 1) {
        EXPECT_EQ(count.started, static_cast<int>(i) + 1) << "out of order";
      }
    }
    EXPECT_EQ(most_alive, static_cast<int>(at_once)) << "room left unused";
  }
}

// The first ends once the second has started, the second stays: the third
// starts in the first one's place while the second still runs, not once
// both have ended.
TEST_F(ChildRunTest, EachEndMakesRoomForTheNext) {
  const std::vector<ChildRun> runs = run_children(
      Argvs{fake({alive_here(), "meet:2"}), fake({alive_here(), "sleep:3000"}),
            fake({alive_here()})},
      {}, 2);
  ASSERT_EQ(runs.size(), 3u);
  for (const ChildRun& run : runs) {
    ASSERT_EQ(run.outcome, ChildOutcome::kExited) << run.start_error;
  }
  const AliveCount third = alive_count(runs[2].out);
  EXPECT_EQ(third.alive, 2) << runs[2].out;
  EXPECT_EQ(third.started, 3) << runs[2].out;
}

// A failure among the first two leaves the waiting ones unstarted, and
// they count as stopped, as the running one does.
TEST_F(ChildRunTest, AFailureStartsNoMoreOfThoseWaitingForRoom) {
  const std::vector<ChildRun> runs = run_children(
      Argvs{fake({"pid", "sleep:30000"}), fake({"sleep:100", "exit:4"}),
            fake({alive_here()}), fake({alive_here()})},
      {}, 2);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].outcome, ChildOutcome::kInterrupted);
  EXPECT_TRUE(process_gone(runs[0].out)) << runs[0].out;
  EXPECT_EQ(runs[1].outcome, ChildOutcome::kExited);
  EXPECT_EQ(runs[1].exit_status, 4);
  for (const std::size_t i : {2u, 3u}) {
    EXPECT_EQ(runs[i].outcome, ChildOutcome::kInterrupted) << i;
    EXPECT_EQ(runs[i].start_error, "") << i;
  }
  EXPECT_EQ(started_here(), 0);
}

// More children than one wait of any platform covers still all run.
TEST_F(ChildRunTest, ALongListRunsWhole) {
  const Argvs argvs(70, fake({"out:ran"}));
  const std::vector<ChildRun> runs = run_children(argvs);
  ASSERT_EQ(runs.size(), argvs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].outcome, ChildOutcome::kExited)
        << i << ": " << runs[i].start_error;
    EXPECT_EQ(runs[i].out, "ran") << i;
  }
}

// The observer is given every child's standard error, piece by piece with
// the child's place, one call at a time, and never once run_children has
// returned; also when a failure ends the run while another still writes.
TEST_F(ChildRunTest, ObserverSeesEachChildsErrorByItsPlace) {
  const auto talker = [this](const std::string& name,
                             const std::string& status) {
    std::vector<std::string> orders;
    for (int i = 1; i <= 5; ++i) {
      orders.push_back("err:time=" + name + "." + std::to_string(i) + "%0D");
      orders.push_back("sleep:30");
    }
    orders.push_back("fill:100000");
    orders.push_back("err:done " + name + "%0A");
    orders.push_back("exit:" + status);
    return fake(orders);
  };
  std::vector<std::string> still_writing;
  for (int i = 0; i < 500; ++i) {
    still_writing.push_back("err:still%0A");
    still_writing.push_back("sleep:20");
  }
  struct Case {
    std::string name;
    Argvs argvs;
  };
  const Case cases[] = {
      {"all end well", {talker("a", "0"), talker("b", "0"), talker("c", "0")}},
      {"a failure stops one still writing",
       {fake(still_writing), talker("x", "4"), talker("y", "0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen(c.argvs.size());
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> out_of_range{false};
    std::atomic<bool> returned{false};
    std::atomic<int> late_calls{0};
    const std::vector<ChildRun> runs =
        run_children(c.argvs, [&](std::size_t child, std::string_view bytes) {
          if (returned)
            ++late_calls;
          if (inside.fetch_add(1) != 0)
            overlapped = true;
          // A second caller meanwhile would find `inside` raised.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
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
    EXPECT_FALSE(out_of_range);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(late_calls, 0);
  }
}

}  // namespace
}  // namespace qs
