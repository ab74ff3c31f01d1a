// The contract of run_children that holds on every platform: the
// scheduler's policy against a scripted platform, on its own clock (the
// order, at most so many at once, the stop that a failure or the break
// brings, the grace before a kill, the retries of a start, the drain rule,
// a wait that breaks), then with the fake child: words, streams, statuses,
// refusals, several children at once and at most so many, the stop.
#include "os/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "os/pipe_drain.h"
#include "os/process_platform.h"
#include "support/child_test_support.h"

namespace qs {
namespace {

// A child as the scripted platform plays it; times are milliseconds of the
// platform's clock.
struct Script {
  std::vector<StartFailure> failures = {};       // what its first starts give
  std::optional<int> ends_after = std::nullopt;  // none: until killed
  std::int64_t status = 0;
  bool wait_fails = false;  // its end is seen as a wait that failed
  // Its standard output after its end: how long a process it left behind
  // holds the pipe (none: for good), whether that one writes without a
  // pause, and bytes waiting at the end that the reading takes only
  // `late_by` after it.
  std::optional<int> held_for = 0;
  bool floods = false;
  std::uint64_t late_bytes = 0;
  int late_by = 0;
};

// The platform that the scheduler drives in these tests: children that do
// what their scripts say, a clock that moves only when the scheduler
// waits or pauses, and a log of what the scheduler did ("100 collect 0":
// at 100 ms, child 0's run was taken).
class ScriptedPlatform final : public ChildPlatform {
 public:
  static constexpr std::uint64_t kFloodPiece = 4096;
  static constexpr int kFloodStep = 10;  // ms between two pieces

  explicit ScriptedPlatform(std::vector<Script> scripts)
      : scripts_(std::move(scripts)), played_(scripts_.size()) {}

  std::optional<int> break_at;        // when the user's break arrives
  std::optional<int> wait_breaks_at;  // from when each wait fails
  std::vector<std::string> log;

  std::optional<StartFailure> start(std::size_t i) override {
    Played& child = played_.at(i);
    EXPECT_FALSE(child.started) << "child " << i << " started twice";
    if (child.failed_starts < scripts_[i].failures.size()) {
      note("start fails", i);
      return scripts_[i].failures[child.failed_starts++];
    }
    note("start", i);
    child.started = true;
    child.started_at = now_;
    return std::nullopt;
  }
  ChildState state(std::size_t i) override {
    running(i);
    if (!ended(i))
      return ChildState::kRunning;
    return scripts_[i].wait_fails ? ChildState::kWaitFailed
                                  : ChildState::kEnded;
  }
  bool pipe_open(std::size_t i, int pipe) override {
    if (running(i).given_up[pipe])
      return false;
    if (!ended(i))
      return true;
    return pipe == 0 && (writer_remains(i) || unread(i) > 0);
  }
  PipeView look_into_pipe(std::size_t i, int pipe) override {
    EXPECT_TRUE(ended(i)) << "looked into a running child's pipe";
    PipeView view;
    view.writer_remains = pipe == 0 && writer_remains(i);
    view.waiting = pipe == 0 ? unread(i) : 0;
    view.taken = pipe == 0 ? running(i).taken : 0;
    return view;
  }
  void give_up_pipe(std::size_t i, int pipe) override {
    EXPECT_TRUE(pipe_open(i, pipe)) << "gave up a pipe at its end";
    running(i).given_up[pipe] = true;
    note("give up", i);
  }
  void end(std::size_t i) override {
    if (!ended(i)) {
      running(i).killed_at = now_;
      note("kill", i);
    }
  }
  ChildRun collect(std::size_t i) override {
    Played& child = running(i);
    EXPECT_TRUE(ended(i)) << "collected a running child";
    note("collect", i);
    child.collected = true;
    ChildRun run;
    run.out = std::string(child.taken, 'o');
    run.exit_status = child.killed_at ? -9 : scripts_[i].status;
    if (scripts_[i].wait_fails)
      run.wait_error = "no status";
    return run;
  }
  std::optional<std::string> wait_for_news(
      std::optional<SchedulerClock::time_point> until, bool stopping) override;
  void pause(SchedulerClock::duration length) override {
    int to =
        now_ + static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(length)
                       .count());
    if (break_at && *break_at > now_)
      to = std::min(to, *break_at);
    now_ = to;
  }
  SchedulerClock::time_point now() override {
    return SchedulerClock::time_point(std::chrono::milliseconds(now_));
  }
  bool break_requested() override { return break_at && now_ >= *break_at; }

 private:
  struct Played {
    std::size_t failed_starts = 0;
    bool started = false;
    bool collected = false;
    int started_at = 0;
    std::optional<int> killed_at;
    std::uint64_t taken = 0;  // bytes of standard output read
    bool late_read = false;
    bool given_up[2] = {false, false};
  };

  // The child `i`, which the scheduler may ask about only while it runs.
  Played& running(std::size_t i) {
    Played& child = played_.at(i);
    EXPECT_TRUE(child.started && !child.collected)
        << "child " << i << " asked about while not running";
    return child;
  }
  std::optional<int> end_time(std::size_t i) const {
    const Played& child = played_[i];
    if (child.killed_at)
      return child.killed_at;
    if (scripts_[i].ends_after)
      return child.started_at + *scripts_[i].ends_after;
    return std::nullopt;
  }
  bool ended(std::size_t i) const {
    return end_time(i) && now_ >= *end_time(i);
  }
  bool writer_remains(std::size_t i) const {
    const std::optional<int> held = scripts_[i].held_for;
    return !held || now_ < *end_time(i) + *held;
  }
  bool late_bytes_wait(std::size_t i) const {
    return scripts_[i].late_bytes > 0 && !played_[i].late_read;
  }
  std::uint64_t unread(std::size_t i) const {
    return (late_bytes_wait(i) ? scripts_[i].late_bytes : 0) +
           (scripts_[i].floods && writer_remains(i) ? kFloodPiece : 0);
  }
  void note(const std::string& what, std::size_t i) {
    log.push_back(std::to_string(now_) + " " + what + " " + std::to_string(i));
  }

  std::vector<Script> scripts_;
  std::vector<Played> played_;
  int now_ = 0;
  int waits_ = 0;
};

// Moves the clock to the first thing that the real system would wake for,
// and reads what came by then.
std::optional<std::string> ScriptedPlatform::wait_for_news(
    std::optional<SchedulerClock::time_point> until, bool /*stopping*/) {
  if (wait_breaks_at && now_ >= *wait_breaks_at)
    return "the wait broke";
  if (++waits_ > 100000) {
    ADD_FAILURE() << "the scheduler waits without end";
    return "too many waits";
  }
  std::optional<int> wake;
  if (until) {
    wake =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                             until->time_since_epoch())
                             .count());
  }
  const auto sooner = [this, &wake](int at) {
    if (at > now_ && (!wake || at < *wake))
      wake = at;
  };
  for (std::size_t i = 0; i < played_.size(); ++i) {
    if (!played_[i].started || played_[i].collected)
      continue;
    if (!ended(i)) {
      if (end_time(i))
        sooner(*end_time(i));
      continue;
    }
    if (played_[i].given_up[0])
      continue;
    if (scripts_[i].held_for)
      sooner(*end_time(i) + *scripts_[i].held_for);
    if (late_bytes_wait(i))
      sooner(*end_time(i) + scripts_[i].late_by);
    if (scripts_[i].floods && writer_remains(i))
      sooner(now_ + kFloodStep);
  }
  if (break_at)
    sooner(*break_at);
  if (wait_breaks_at)
    sooner(*wait_breaks_at);
  if (!wake) {
    ADD_FAILURE() << "a wait for news that nothing can bring";
    return "nothing to wait for";
  }
  now_ = std::max(now_, *wake);
  for (std::size_t i = 0; i < played_.size(); ++i) {
    Played& child = played_[i];
    if (!child.started || child.collected || !ended(i) || child.given_up[0])
      continue;
    if (late_bytes_wait(i) && now_ >= *end_time(i) + scripts_[i].late_by) {
      child.taken += scripts_[i].late_bytes;
      child.late_read = true;
    }
    if (scripts_[i].floods && writer_remains(i))
      child.taken += kFloodPiece;
  }
  return std::nullopt;
}

// A run in short: its outcome with its status or its text.
std::string summary(const ChildRun& run) {
  std::string text;
  switch (run.outcome) {
  case ChildOutcome::kExited:
    text = "exited " + std::to_string(run.exit_status);
    break;
  case ChildOutcome::kInterrupted:
    text = "interrupted " + std::to_string(run.exit_status);
    break;
  case ChildOutcome::kNotStarted:
    text = "not started";
    break;
  case ChildOutcome::kWaitFailed:
    text = "wait failed";
    break;
  }
  for (const std::string* extra : {&run.start_error, &run.wait_error}) {
    if (!extra->empty())
      text += ": " + *extra;
  }
  return text;
}

struct Scheduled {
  std::vector<std::string> log;
  std::vector<std::string> runs;  // summaries
  std::vector<std::size_t> out_sizes;
};

Scheduled schedule(ScriptedPlatform& platform, std::size_t children,
                   std::size_t at_once) {
  std::vector<ChildRun> runs(children);
  schedule_children(platform, at_once, runs);
  Scheduled scheduled{platform.log, {}, {}};
  for (const ChildRun& run : runs) {
    scheduled.runs.push_back(summary(run));
    scheduled.out_sizes.push_back(run.out.size());
  }
  return scheduled;
}

using Lines = std::vector<std::string>;

// Each end with status 0 makes room for the next in the list.
TEST(ChildScheduler, StartsInOrderWithAtMostSoManyRunning) {
  const std::vector<Script> scripts = {{.ends_after = 100},
                                       {.ends_after = 300},
                                       {.ends_after = 50},
                                       {.ends_after = 200},
                                       {.ends_after = 10}};
  struct Case {
    std::size_t at_once;
    Lines log;
  };
  const Case cases[] = {
      {1,
       {"0 start 0", "100 collect 0", "100 start 1", "400 collect 1",
        "400 start 2", "450 collect 2", "450 start 3", "650 collect 3",
        "650 start 4", "660 collect 4"}},
      {2,
       {"0 start 0", "0 start 1", "100 collect 0", "100 start 2",
        "150 collect 2", "150 start 3", "300 collect 1", "300 start 4",
        "310 collect 4", "350 collect 3"}},
      {5,
       {"0 start 0", "0 start 1", "0 start 2", "0 start 3", "0 start 4",
        "10 collect 4", "50 collect 2", "100 collect 0", "200 collect 3",
        "300 collect 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_once);
    ScriptedPlatform platform(scripts);
    const Scheduled got = schedule(platform, scripts.size(), c.at_once);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.runs, Lines(5, "exited 0"));
  }
}

// Child 1 fails at 200 ms. No child starts after that; child 2, which ends
// by itself within the grace, keeps its own status; child 0, which would
// run for ever, is killed when the grace is over.
TEST(ChildScheduler, AFailureStopsTheOthersAfterTheGrace) {
  struct Case {
    const char* name;
    Script failing;
    Lines log;
    Lines runs;
  };
  const Lines stopped_at_200 = {"0 start 0",     "0 start 1",     "0 start 2",
                                "200 collect 1", "300 collect 2", "450 kill 0",
                                "450 collect 0"};
  const Case cases[] = {
      {"a non-zero status",
       {.ends_after = 200, .status = 3},
       stopped_at_200,
       {"interrupted -9", "exited 3", "interrupted 0", "interrupted 0"}},
      {"a wait that failed",
       {.ends_after = 200, .status = 0, .wait_fails = true},
       stopped_at_200,
       {"interrupted -9", "wait failed: no status", "interrupted 0",
        "interrupted 0"}},
      {"a start that failed",
       {.failures = {{.text = "no such program"}}},
       {"0 start 0", "0 start fails 1", "250 kill 0", "250 collect 0"},
       {"interrupted -9", "not started: no such program", "interrupted 0",
        "interrupted 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform(
        {{}, c.failing, {.ends_after = 300}, {.ends_after = 10}});
    const Scheduled got = schedule(platform, 4, 3);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.runs, c.runs);
  }
}

// The break stops the run as a failure does: no more starts, the grace,
// then the kill; a start retried for a passing shortage counts as
// stopped, not as failed.
TEST(ChildScheduler, TheBreakStopsTheRunAfterTheGrace) {
  const StartFailure shortage = {.text = "out of memory", .passing = true};
  struct Case {
    const char* name;
    int break_at;
    std::vector<Script> scripts;
    Lines log;
    Lines runs;
  };
  const Case cases[] = {
      {"while two run",
       150,
       {{}, {.ends_after = 300}, {.ends_after = 10}},
       {"0 start 0", "0 start 1", "300 collect 1", "400 kill 0",
        "400 collect 0"},
       {"interrupted -9", "interrupted 0", "interrupted 0"}},
      {"before the run", 0, {{}, {}, {}}, {}, Lines(3, "interrupted 0")},
      {"while a start is tried again",
       30,
       {{.failures = {shortage, shortage, shortage, shortage}}, {}},
       {"0 start fails 0", "20 start fails 0", "30 start fails 0"},
       Lines(2, "interrupted 0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform(c.scripts);
    platform.break_at = c.break_at;
    const Scheduled got = schedule(platform, c.scripts.size(), 2);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.runs, c.runs);
  }
}

// A start that fails for a passing shortage is tried again after pauses of
// one, two, three steps, four times in all; any other failure at once
// ends the run.
TEST(ChildScheduler, APassingStartFailureIsTriedAgain) {
  const StartFailure shortage = {.text = "out of memory", .passing = true};
  struct Case {
    const char* name;
    std::vector<StartFailure> failures;
    Lines log;
    std::string run;
  };
  const Case cases[] = {
      {"twice, then it starts",
       {shortage, shortage},
       {"0 start fails 0", "20 start fails 0", "60 start 0", "160 collect 0"},
       "exited 0"},
      {"for good",
       {shortage, shortage, shortage, shortage, shortage},
       {"0 start fails 0", "20 start fails 0", "60 start fails 0",
        "120 start fails 0"},
       "not started: out of memory"},
      {"no shortage",
       {{.text = "no such program"}, shortage},
       {"0 start fails 0"},
       "not started: no such program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform({{.failures = c.failures, .ends_after = 100}});
    const Scheduled got = schedule(platform, 1, 1);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.runs, Lines{c.run});
  }
}

// The child ends at 100 ms. Its pipe is read to its end, however late;
// only a process left behind that still holds it ends the reading, not
// before the second after the end is over and not while the bytes found
// waiting then are unread.
TEST(ChildScheduler, APipeIsGivenUpOnlyByTheDrainRule) {
  struct Case {
    const char* name;
    Script script;
    Lines log;
    std::size_t out_size;
  };
  const Case cases[] = {
      {"nothing left behind",
       {.ends_after = 100},
       {"0 start 0", "100 collect 0"},
       0},
      {"one left behind lets go within the second",
       {.ends_after = 100, .held_for = 600},
       {"0 start 0", "700 collect 0"},
       0},
      {"one left behind lets go after the second",
       {.ends_after = 100, .held_for = 1500},
       {"0 start 0", "1100 give up 0", "1100 collect 0"},
       0},
      {"one left behind holds it for good",
       {.ends_after = 100, .held_for = std::nullopt},
       {"0 start 0", "1100 give up 0", "1100 collect 0"},
       0},
      {"bytes read late, the pipe held",
       {.ends_after = 100,
        .held_for = std::nullopt,
        .late_bytes = 5000,
        .late_by = 1400},
       {"0 start 0", "1500 give up 0", "1500 collect 0"},
       5000},
      {"bytes read late, nothing left behind",
       {.ends_after = 100, .late_bytes = 5000, .late_by = 1400},
       {"0 start 0", "1500 collect 0"},
       5000},
      {"a flood left behind",
       {.ends_after = 100, .held_for = std::nullopt, .floods = true},
       {"0 start 0", "1110 give up 0", "1110 collect 0"},
       102 * ScriptedPlatform::kFloodPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform platform({c.script});
    const Scheduled got = schedule(platform, 1, 1);
    EXPECT_EQ(got.log, c.log);
    EXPECT_EQ(got.runs, Lines{"exited 0"});
    EXPECT_EQ(got.out_sizes, std::vector<std::size_t>{c.out_size});
  }
}

// A wait that breaks ends every running child at once, as a failed wait;
// those not started are stopped.
TEST(ChildScheduler, AWaitThatBreaksEndsEveryChild) {
  ScriptedPlatform platform({{}, {}, {}});
  platform.wait_breaks_at = 100;
  const Scheduled got = schedule(platform, 3, 2);
  EXPECT_EQ(got.log, (Lines{"0 start 0", "0 start 1", "100 kill 0",
                            "100 collect 0", "100 kill 1", "100 collect 1"}));
  EXPECT_EQ(got.runs, (Lines{"wait failed: the wait broke",
                             "wait failed: the wait broke", "interrupted 0"}));
}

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
