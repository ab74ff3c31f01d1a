// Runs programs to their end without a shell and keeps all they write.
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
  // unsigned 32-bit exit code (Windows). Set for kExited and kInterrupted.
  std::int64_t exit_status = 0;
  std::string out;          // raw bytes of the child's standard output
  std::string err;          // raw bytes of the child's standard error
  std::string start_error;  // the reason, set for kNotStarted
  std::string wait_error;   // the system's text, set for kWaitFailed
};

// How many processors this process may run on: those of its affinity mask
// on Linux, the hardware threads elsewhere; at least 1.
[[nodiscard]] int usable_processors();

// Given a piece of a child's standard error and the child's place.
using ChildErrorObserver =
    std::function<void(std::size_t child, std::string_view bytes)>;

// Starts the program of each argument vector, argv[0] (a path, not searched
// for), with the vector's words, inheriting environment, working directory
// and standard input and nothing else, and gives one ChildRun per vector,
// in order. Both output pipes of every child are drained while it runs,
// without a time limit; once a child has ended, its pipes are read to their
// end. Only a pipe that a process it left behind still holds open is given
// up: one second after the child's end, once the bytes waiting in it then
// have been read (pipe_drain.h), however late the reading came. Children start
// in the list's order, at most `at_once` of them running at a time (0: all; on
// Windows never more than 62, the most one wait covers): each that ends with
// status 0 makes room for the next.
//
// Nothing starts when a vector is empty, has a NUL byte in a word, or (on
// Windows) names a batch file, which cmd.exe would run by its own reading
// of the words: that vector is kNotStarted with the reason, every other
// kInterrupted. A start that fails for a passing want of descriptors,
// processes or memory (or, under Wine, for its internal error under load)
// is tried again a few times within a fraction of a second. When a child
// cannot start (kNotStarted with the system's text), ends with a non-zero
// status or its wait fails, or when the user's break arrives, no other
// child starts (kInterrupted), and every child still running gets 0.25 s
// to end by itself, is then killed and reaped, and is kInterrupted with
// what it wrote until then. When the wait itself fails, the children are
// killed and reaped where that is still possible and are kWaitFailed. A
// child is also killed when this process dies (on Windows with whatever it
// started, through a job, where the host's own job allows one); none
// outlives the call.
//
// `observe_error`, when set, is also given each piece of a child's standard
// error as it arrives (the bytes are kept in `err` all the same). It is
// called from one thread at a time, never after run_children returns.
[[nodiscard]] std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error = {}, std::size_t at_once = 0);

}  // namespace qs

#endif  // QS_OS_PROCESS_H_
