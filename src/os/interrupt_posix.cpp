#include "os/interrupt_posix.h"

#include <signal.h>

#include <csignal>

#include "base/error.h"
#include "os/interrupt.h"

// The handler only records the break. Everything that reacts to it runs on
// the main path: the run sequence checks the record between its steps, and
// the child-process wait blocks the break signals outside of ppoll() so
// that a break can never slip in between its check and its sleep.

namespace qs {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
  g_interrupted = 1;
}

void set_disposition(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait must wake up
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_handler() {
  // SIGTERM and SIGHUP ask the program to end as the break does, and end
  // the run the same way: the child is ended and the failure document is
  // written. A signal that the host started us with ignored (nohup ignores
  // SIGHUP) stays ignored: we install nothing for it.
  for (const int signal_number : kBreakSignals) {
    struct sigaction current = {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
      set_disposition(signal_number, on_interrupt);
    }
  }
  // A broken standard output must become a write error with EPIPE, which
  // the document writer reports, not a silent death by SIGPIPE; a write
  // past the file-size limit likewise an EFBIG, not a death by SIGXFSZ.
  set_disposition(SIGPIPE, SIG_IGN);
  set_disposition(SIGXFSZ, SIG_IGN);
  // An ignored SIGCHLD (inherited from the host across exec) would make the
  // kernel reap FFmpeg on its own and leave no exit status to read.
  set_disposition(SIGCHLD, SIG_DFL);
}

bool interrupt_requested() {
  return g_interrupted != 0;
}

void throw_if_interrupted() {
  if (interrupt_requested()) {
    throw Interrupted{};
  }
}

}  // namespace qs
