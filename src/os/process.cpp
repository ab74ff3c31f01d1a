#include "os/process.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/interrupt.h"
#include "os/pipe_drain.h"
#include "os/process_platform.h"
#include "os/win_command_line.h"

namespace qs {
namespace {

// Design: one loop, on the calling thread, starts the children in the
// list's order while there is room, writes the run of each that is done
// with, and otherwise waits for news from the platform. The stop (a child
// that failed, or the break) comes once, for all children still running:
// none starts after it, and each gets the same grace before it is killed.
// The platform reads the pipes; the loop only judges, after a child's end,
// when a pipe that is still read is given up (pipe_drain.h).

using TimePoint = SchedulerClock::time_point;

// One call of run_children. A child is running from its start until its
// run is written.
class ChildScheduler {
 public:
  ChildScheduler(ChildPlatform& platform, std::size_t at_once,
                 std::span<ChildRun> runs)
      : platform_(platform),
        at_once_(at_once),
        runs_(runs),
        places_(runs.size()) {}

  void run();

 private:
  // What the loop keeps of a started child.
  struct Place {
    bool running = false;
    // The end of the reading after the child's end; set once it is seen.
    std::optional<TimePoint> read_until;
    // Per pipe, how many bytes in all it must give before it is given up:
    // what it had given, what was waiting in it and what may have left it
    // uncounted, at the first look past the deadline that found a process
    // left behind holding it.
    std::optional<std::uint64_t> owed[2];
  };

  bool stopping() const { return kill_at_.has_value(); }
  void stop();
  void start_while_there_is_room();
  std::optional<StartFailure> start_retrying(std::size_t i);
  bool finish_if_done(std::size_t i);
  bool drained(std::size_t i, TimePoint now);
  bool any_pipe_open(std::size_t i);
  void write_run(std::size_t i, ChildState state,
                 const std::string* broken_wait = nullptr);
  bool wait_for_news();

  ChildPlatform& platform_;
  const std::size_t at_once_;
  const std::span<ChildRun> runs_;
  std::vector<Place> places_;
  std::size_t running_count_ = 0;
  std::size_t next_ = 0;              // the place of the next child to start
  std::optional<TimePoint> kill_at_;  // set by the stop
};

void ChildScheduler::run() {
  for (;;) {
    if (!stopping() && platform_.break_requested()) {
      stop();
    }
    start_while_there_is_room();
    bool any_finished = false;
    for (std::size_t i = 0; i < places_.size(); ++i) {
      if (places_[i].running && finish_if_done(i)) {
        any_finished = true;
      }
    }
    if (running_count_ == 0 && (stopping() || next_ == runs_.size())) {
      break;
    }
    // A place became free, or a failure stops the others: no waiting.
    if (!any_finished && !wait_for_news()) {
      break;
    }
  }
  for (std::size_t i = next_; i < runs_.size(); ++i) {
    runs_[i].outcome = ChildOutcome::kInterrupted;
  }
}

void ChildScheduler::stop() {
  if (!stopping()) {
    kill_at_ = platform_.now() + kGracePeriod;
  }
}

// A passing shortage that the break cut short counts as stopped, not as
// failed.
void ChildScheduler::start_while_there_is_room() {
  while (!stopping() && running_count_ < at_once_ && next_ < runs_.size()) {
    const std::size_t i = next_++;
    std::optional<StartFailure> failure = start_retrying(i);
    if (!failure) {
      places_[i].running = true;
      ++running_count_;
      continue;
    }
    if (failure->passing && platform_.break_requested()) {
      runs_[i].outcome = ChildOutcome::kInterrupted;
    } else {
      runs_[i].start_error = std::move(failure->text);
    }
    stop();
  }
}

// Resources that a load (of this run or of others) holds come free within
// moments, and one failed start would stop the whole run, so such a start
// is tried again after a pause, which the break still ends.
std::optional<StartFailure> ChildScheduler::start_retrying(std::size_t i) {
  for (int tries = 1;; ++tries) {
    std::optional<StartFailure> failure = platform_.start(i);
    if (!failure || !failure->passing || tries == kStartTries ||
        platform_.break_requested()) {
      return failure;
    }
    platform_.pause(kStartRetryStep * tries);
  }
}

// Kills the child once the stop's grace has passed, and writes its run
// once it is done with: ended, and its pipes at their end or given up
// (drained), or the stop come, or its wait failed. Gives true then.
bool ChildScheduler::finish_if_done(std::size_t i) {
  ChildState state = platform_.state(i);
  const TimePoint now = platform_.now();
  if (state == ChildState::kRunning && stopping() && now >= *kill_at_) {
    platform_.end(i);
    state = platform_.state(i);
  }
  if (state == ChildState::kRunning) {
    return false;
  }
  Place& place = places_[i];
  if (!place.read_until) {
    place.read_until = now + kDrainAfterEnd;
  }
  if (state == ChildState::kWaitFailed) {
    platform_.end(i);
  } else if (!stopping() && !drained(i, now)) {
    return false;
  }
  write_run(i, state);
  if (runs_[i].outcome == ChildOutcome::kWaitFailed ||
      runs_[i].exit_status != 0) {
    stop();
  }
  return true;
}

// Whether the pipes of the ended child `i` are at their end, after giving
// up those that a process it left behind holds (pipe_drain.h). The pipes
// are looked into at each judgment, not at the deadline alone, so bytes
// that the reading found no time for are read first.
bool ChildScheduler::drained(std::size_t i, TimePoint now) {
  Place& place = places_[i];
  if (now < *place.read_until) {
    return !any_pipe_open(i);
  }
  for (int pipe = 0; pipe < 2; ++pipe) {
    if (!platform_.pipe_open(i, pipe)) {
      continue;
    }
    const PipeView view = platform_.look_into_pipe(i, pipe);
    std::optional<std::uint64_t>& owed = place.owed[pipe];
    if (!owed && view.writer_remains && view.waiting > 0) {
      owed = view.taken + view.waiting + view.uncounted;
    }
    const PipeLook look = {.past_deadline = true,
                           .writer_remains = view.writer_remains,
                           .waiting = view.waiting,
                           .owed_read = owed && view.taken >= *owed};
    if (should_stop_draining(look)) {
      platform_.give_up_pipe(i, pipe);
    }
  }
  return !any_pipe_open(i);
}

bool ChildScheduler::any_pipe_open(std::size_t i) {
  return platform_.pipe_open(i, 0) || platform_.pipe_open(i, 1);
}

// The run of a child that has ended, or whose wait failed (its own, or the
// wait for all, `broken_wait`); a stopped child was being ended anyway, so
// its outcome is that, whatever its wait gave.
void ChildScheduler::write_run(std::size_t i, ChildState state,
                               const std::string* broken_wait) {
  ChildRun run = platform_.collect(i);
  if (broken_wait != nullptr) {
    run.wait_error = *broken_wait;
  }
  if (stopping()) {
    run.outcome = ChildOutcome::kInterrupted;
    run.wait_error.clear();
  } else if (state == ChildState::kWaitFailed) {
    run.outcome = ChildOutcome::kWaitFailed;
    run.exit_status = 0;
  } else {
    run.outcome = ChildOutcome::kExited;
    run.wait_error.clear();
  }
  runs_[i] = std::move(run);
  places_[i].running = false;
  --running_count_;
}

// Waits for news no longer than the next time limit: the end of a second
// of reading after a child's end, the next look after it (past the
// deadline a pipe still read has bytes or is at its end, so the wait wakes
// for it; the step is a safeguard only), or the stop's grace. Gives false
// when the wait itself broke, after which no child is running any more.
bool ChildScheduler::wait_for_news() {
  const TimePoint now = platform_.now();
  std::optional<TimePoint> until;
  const auto at_most = [&until](TimePoint at) {
    until = until ? std::min(*until, at) : at;
  };
  for (const Place& place : places_) {
    if (!place.running) {
      continue;
    }
    if (place.read_until) {
      at_most(now < *place.read_until ? *place.read_until
                                      : now + kDrainLookStep);
    } else if (stopping()) {
      at_most(*kill_at_);
    }
  }
  const std::optional<std::string> broken =
      platform_.wait_for_news(until, stopping());
  if (!broken) {
    return true;
  }
  // End the children rather than spin or hang.
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (places_[i].running) {
      platform_.end(i);
      write_run(i, ChildState::kWaitFailed, &*broken);
    }
  }
  return false;
}

// Why `argv` is never handed to the system, or "" when it may be.
std::string reason_not_to_start(std::span<const std::string> argv) {
  if (argv.empty()) {
    return "no program to start";
  }
  // The system takes each word as a C string: a NUL would cut it short and
  // start another program, or other words, than asked for.
  for (const std::string& word : argv) {
    if (word.find('\0') != std::string::npos) {
      return "embedded null byte";
    }
  }
  if (kBatchFilesRunThroughShell &&
      starts_through_command_interpreter(argv[0])) {
    return batch_file_refusal(argv[0]);
  }
  return "";
}

}  // namespace

SchedulerClock::time_point ChildPlatform::now() {
  return SchedulerClock::now();
}

bool ChildPlatform::break_requested() {
  return interrupt_requested();
}

void schedule_children(ChildPlatform& platform, std::size_t at_once,
                       std::span<ChildRun> runs) {
  ChildScheduler(platform, at_once, runs).run();
}

bool should_stop_draining(const PipeLook& look) {
  // With no other writer the pipe's end is near whatever the scheduler
  // does; a process left behind that keeps writing is given up once the
  // bytes waiting at the deadline, the child's among them, have been read.
  if (!look.past_deadline || !look.writer_remains)
    return false;
  return look.waiting == 0 || look.owed_read;
}

std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error, std::size_t at_once) {
  std::vector<ChildRun> runs(argvs.size());
  // All are looked at before any starts: a list with one that would be
  // refused would otherwise start some children only to stop them.
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    std::string reason = reason_not_to_start(argvs[i]);
    if (!reason.empty()) {
      for (ChildRun& run : runs) {
        run.outcome = ChildOutcome::kInterrupted;
      }
      runs[i].outcome = ChildOutcome::kNotStarted;
      runs[i].start_error = std::move(reason);
      return runs;
    }
  }
  // The platform's limit is on the children running together, not on the
  // list: a longer list waits for places as it does under a smaller
  // `at_once`.
  const std::size_t wanted = at_once == 0 ? argvs.size() : at_once;
  const std::size_t running_at_most =
      std::clamp<std::size_t>(wanted, 1, kMostWaitedAtOnce);
  run_checked_children(argvs, observe_error, running_at_most, runs);
  return runs;
}

}  // namespace qs
