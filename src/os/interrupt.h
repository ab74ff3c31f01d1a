// The user's break: SIGINT, SIGTERM and SIGHUP on POSIX, Ctrl+C and
// Ctrl+Break on Windows. The handler only records it; the run checks the
// record at its steps and while it waits for a child.
#ifndef QS_OS_INTERRUPT_H_
#define QS_OS_INTERRUPT_H_

namespace qs {

// Installs the handler (for each break signal only when it is at its
// default: a host that started us with it ignored keeps it ignored) and
// ignores SIGPIPE and SIGXFSZ, so a broken standard output or a write past
// the file-size limit gives a write error. Called once, first thing in
// main.
void install_interrupt_handler();

// True once the break has arrived.
[[nodiscard]] bool interrupt_requested();

// Throws Interrupted once the break has arrived.
void throw_if_interrupted();

}  // namespace qs

#endif  // QS_OS_INTERRUPT_H_
