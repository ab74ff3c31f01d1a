// The user's break: SIGINT on POSIX, Ctrl+C and Ctrl+Break on Windows. The
// handler only records it; the run checks the record at its steps and while
// it waits for a child.
#ifndef QS_OS_INTERRUPT_H_
#define QS_OS_INTERRUPT_H_

namespace qs {

// Installs the handler (only when SIGINT is at its default: a host that
// started us with the break ignored keeps it ignored) and ignores SIGPIPE,
// so a broken standard output gives a write error. Called once, first thing
// in main.
void install_interrupt_handler();

// True once the break has arrived.
[[nodiscard]] bool interrupt_requested();

// Throws Interrupted once the break has arrived.
void throw_if_interrupted();

}  // namespace qs

#endif  // QS_OS_INTERRUPT_H_
