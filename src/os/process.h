// Runs one program to its end without a shell and keeps all it writes.
#ifndef QS_OS_PROCESS_H_
#define QS_OS_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

enum class ChildOutcome { kExited, kNotStarted, kInterrupted, kWaitFailed };

struct ChildRun {
  ChildOutcome outcome = ChildOutcome::kNotStarted;
  // The exit status 0..255 or the negated signal number (POSIX); the
  // unsigned 32-bit exit code (Windows).
  std::int64_t exit_status = 0;
  std::string out;          // raw bytes of the child's standard output
  std::string err;          // raw bytes of the child's standard error
  std::string start_error;  // the system's text, set for kNotStarted
  std::string wait_error;   // the system's text, set for kWaitFailed
};

// Starts argv[0] (a path, not searched for) with the words of `argv`,
// inheriting environment, working directory and standard input and nothing
// else; drains both output pipes concurrently, then waits without a time
// limit. Once the child has ended, its pipes are read to their end for at
// most one more second (a process it left behind may keep them open), and
// the run gives what was read. The child is also killed when this process
// dies (on Windows with whatever it started, through a job, where the
// host's own job allows one). When the user's break arrives meanwhile, the
// child gets 0.25 s to end by itself, is then killed and reaped, and the
// outcome is kInterrupted. When the wait itself fails, the child is killed
// and reaped where that is still possible and the outcome is kWaitFailed.
//
// `observe_error`, when set, is also given each piece of the child's
// standard error as it arrives (the bytes are kept in `err` all the same).
// It is called from one thread at a time, never after run_child returns.
using ErrorObserver = std::function<void(std::string_view bytes)>;
[[nodiscard]] ChildRun run_child(std::span<const std::string> argv,
                                 const ErrorObserver& observe_error = {});

// How many processors this process may run on: those of its affinity mask
// on Linux, the hardware threads elsewhere; at least 1.
[[nodiscard]] int usable_processors();

// Runs every argument vector as run_child runs one, all at once, and gives
// one ChildRun each, in order. When one cannot start, ends with a non-zero
// status or its wait fails, or when the break arrives, every other child
// still running gets 0.25 s to end, is then killed and reaped, and its
// outcome is kInterrupted; so is the outcome of one never started. None
// outlives the call. On Windows at most 62 run at once (one wait covers
// them all): a longer list starts none.
//
// `observe_error`, when set, is also given each piece of a child's standard
// error as it arrives, with the child's place in `argvs`. It is called from
// one thread at a time, never after run_children returns.
using ChildErrorObserver =
    std::function<void(std::size_t child, std::string_view bytes)>;
[[nodiscard]] std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error = {});

}  // namespace qs

#endif  // QS_OS_PROCESS_H_
