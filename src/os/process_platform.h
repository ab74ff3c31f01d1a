// What run_children asks of a platform. process.cpp holds the policy once:
// the checks of the argument vectors, the order of the starts, how many run
// at once, what a failure or the break ends, the grace before a kill, the
// retries of a start and the drain rule (pipe_drain.h). Each platform's
// source gives only what its system must do: start one child, wait for
// news, look into a pipe, end a child, collect what it wrote.
#ifndef QS_OS_PROCESS_PLATFORM_H_
#define QS_OS_PROCESS_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/process.h"

namespace qs {

// How many children one wait of this platform can watch.
extern const std::size_t kMostWaitedAtOnce;

// Whether the system would start a program with a batch file's name
// through the command interpreter, which reads the words again by its own
// rules.
extern const bool kBatchFilesRunThroughShell;

// The figures of the policy, as process.h states them.
// How long the children still running get to end by themselves after a
// failure or the break before they are killed.
inline constexpr std::chrono::milliseconds kGracePeriod{250};
// How long the pipes of a child that has ended are read before a process
// it left behind, still holding one, no longer holds the run.
inline constexpr std::chrono::milliseconds kDrainAfterEnd{1000};
// How often such pipes are looked into after that second, at the latest.
inline constexpr std::chrono::milliseconds kDrainLookStep{10};
// A start that fails for a passing want of resources is tried this many
// times in all, after pauses of one, two, ... steps.
inline constexpr int kStartTries = 4;
inline constexpr std::chrono::milliseconds kStartRetryStep{20};

using SchedulerClock = std::chrono::steady_clock;

// Why a child did not start.
struct StartFailure {
  std::string text;  // as ChildRun::start_error gives it
  // A want of descriptors, processes or memory (or, under Wine, its
  // internal error under load), which comes free within moments.
  bool passing = false;
};

enum class ChildState { kRunning, kEnded, kWaitFailed };

// One pipe of a child that has ended, as the platform sees it now.
struct PipeView {
  // Some process still holds the write end: one the child left behind.
  bool writer_remains = false;
  std::uint64_t waiting = 0;  // bytes in the pipe, not yet read
  std::uint64_t taken = 0;    // bytes of it that the child's run holds
  // How many bytes more may have left the pipe, read but not yet counted
  // in `taken` (a reader of its own that is between the two).
  std::uint64_t uncounted = 0;
};

// The children of one call, by their places in the list: the system calls
// of one platform, or a scripted stand-in in the tests. A pipe is 0 for
// standard output, 1 for standard error. Every child started and not yet
// collected is killed and reaped when the platform goes.
class ChildPlatform {
 public:
  virtual ~ChildPlatform() = default;

  // Starts child `i` with both output pipes; nothing when it runs.
  virtual std::optional<StartFailure> start(std::size_t i) = 0;
  // Whether child `i` has ended (reaping it where the system needs that),
  // or its wait failed, the status then being lost.
  virtual ChildState state(std::size_t i) = 0;
  // Whether the pipe has met neither its end nor the runner's giving up.
  virtual bool pipe_open(std::size_t i, int pipe) = 0;
  virtual PipeView look_into_pipe(std::size_t i, int pipe) = 0;
  // Stops reading the pipe; the run keeps what was read.
  virtual void give_up_pipe(std::size_t i, int pipe) = 0;
  // Kills child `i` if it still runs, and reaps it.
  virtual void end(std::size_t i) = 0;
  // What the ended child `i` wrote, its exit status (0 when unknown) and,
  // when its wait failed, the system's text in `wait_error`; the platform
  // is then done with it. The outcome is left to the caller.
  virtual ChildRun collect(std::size_t i) = 0;
  // Waits until a pipe has bytes or ends, a running child ends, the break
  // arrives or `until` passes, and reads what came (giving each piece of
  // standard error to the observer). A platform may wake earlier. While
  // `stopping`, nothing is held back for lines to gather. Gives the
  // system's text when the wait itself failed.
  virtual std::optional<std::string> wait_for_news(
      std::optional<SchedulerClock::time_point> until, bool stopping) = 0;
  // A pause that the break cuts short.
  virtual void pause(SchedulerClock::duration length) = 0;
  virtual SchedulerClock::time_point now();
  // Whether the user's break has arrived.
  virtual bool break_requested();
};

// Runs every child of `platform` by the policy of run_children, at most
// `at_once` (at least 1) at a time, and writes each outcome into `runs`
// (one per child, all kNotStarted on entry).
void schedule_children(ChildPlatform& platform, std::size_t at_once,
                       std::span<ChildRun> runs);

// Runs the vectors, every one of which passed the checks, with at most
// `at_once` (1 to kMostWaitedAtOnce) running at a time, and writes each
// outcome into `runs` (as many, all kNotStarted on entry) as run_children
// tells: the platform's own, which hands its children to
// schedule_children.
void run_checked_children(std::span<const std::vector<std::string>> argvs,
                          const ChildErrorObserver& observe_error,
                          std::size_t at_once, std::span<ChildRun> runs);

}  // namespace qs

#endif  // QS_OS_PROCESS_PLATFORM_H_
