// When the reading of a child's pipe stops once the child has ended: the
// rule that the child scheduler (process.cpp) follows on every platform.
#ifndef QS_OS_PIPE_DRAIN_H_
#define QS_OS_PIPE_DRAIN_H_

#include <cstdint>

namespace qs {

// One look at a pipe of a child that has ended, taken by the runner while
// the pipe's reading has not met its end.
struct PipeLook {
  // The second of reading after the child's end has passed.
  bool past_deadline = false;
  // Some process still holds the pipe's write end: one the child left
  // behind (the child's own end is closed).
  bool writer_remains = false;
  // Bytes in the pipe, not yet read.
  std::uint64_t waiting = 0;
  // What was waiting at the first look past the deadline has been read.
  bool owed_read = false;
};

// Whether the reading of the pipe stops now, the child's run taking what
// has been read. Only a process left behind, still holding the pipe, ends
// the reading before the pipe's end, and never before its second is over
// nor while bytes it found waiting then are unread: a reader that the
// scheduler kept from running, or a runner that stalled, loses nothing.
[[nodiscard]] bool should_stop_draining(const PipeLook& look);

}  // namespace qs

#endif  // QS_OS_PIPE_DRAIN_H_
