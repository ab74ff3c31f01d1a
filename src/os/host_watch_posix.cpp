#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "os/host_watch.h"

// The kernel sends the parent-death signal when the thread that started us
// ends, which in a host with a pool of threads happens while the host lives
// on. So the signal is not SIGHUP itself but one of its own, whose handler
// looks at the parent: only when it is no longer the one we started with
// (we were handed to init or to a subreaper) does it raise SIGHUP, which
// the break's handler records. The child wait blocks SIGHUP outside of its
// sleep, so a hangup raised at any moment wakes the wait.

namespace qs {

#ifdef __linux__
namespace {

constexpr int kParentDeathSignal = SIGUSR2;

// Set before the handler is installed, never after.
pid_t g_host = 0;

void on_parent_death(int) {
  const int saved = errno;
  if (::getppid() != g_host)
    ::raise(SIGHUP);
  errno = saved;
}

bool output_is_pipe() {
  struct stat status = {};
  return ::fstat(STDOUT_FILENO, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Under nohup the raised SIGHUP would be ignored as well; the watch is not
// set up at all then.
bool hangup_ignored() {
  struct sigaction current = {};
  return ::sigaction(SIGHUP, nullptr, &current) == 0 &&
         (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void watch_host() {
  if (!output_is_pipe() || hangup_ignored())
    return;
  g_host = ::getppid();
  struct sigaction action = {};
  action.sa_handler = on_parent_death;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (::sigaction(kParentDeathSignal, &action, nullptr) != 0 ||
      ::prctl(PR_SET_PDEATHSIG, kParentDeathSignal) != 0) {
    return;
  }
  // A parent that ended before the prctl() sent nothing.
  if (::getppid() != g_host)
    ::raise(SIGHUP);
}
#else
void watch_host() {}
#endif

}  // namespace qs
