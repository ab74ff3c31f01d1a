// The Windows side of the user's break, for the child wait.
#ifndef QS_OS_INTERRUPT_WIN_H_
#define QS_OS_INTERRUPT_WIN_H_

#include <windows.h>

namespace qs {

// A manual-reset event that the break signals and nothing resets, so a wait
// that includes it wakes for a break that came at any time before or during
// it. Null until install_interrupt_handler has run.
[[nodiscard]] HANDLE interrupt_event();

// Records the break and signals the event, as Ctrl+C does, for a cause the
// program finds itself (the host's end, os/host_watch.h). From any thread.
void record_interrupt();

}  // namespace qs

#endif  // QS_OS_INTERRUPT_WIN_H_
