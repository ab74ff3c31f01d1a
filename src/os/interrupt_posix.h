// The POSIX side of the break, for the child run.
#ifndef QS_OS_INTERRUPT_POSIX_H_
#define QS_OS_INTERRUPT_POSIX_H_

#include <signal.h>

namespace qs {

// The signals that count as the user's break: SIGINT, and SIGTERM and
// SIGHUP, the requests to end that a host, a terminal or a service manager
// sends.
inline constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace qs

#endif  // QS_OS_INTERRUPT_POSIX_H_
