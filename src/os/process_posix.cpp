#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "os/error_text.h"
#include "os/interrupt.h"
#include "os/interrupt_posix.h"
#include "os/pipe_drain.h"
#include "os/process.h"
#include "os/process_platform.h"

// Design: the scheduler of process.cpp holds the policy; this source gives
// it the system calls. Each child is started by vfork() and execve(), with
// the signal that ends it when we end. Each wait for news is one ppoll(),
// on the calling thread, that drains the output pipes of every running
// child while it waits for the children themselves (through pidfds where
// the kernel has them, else by short waitpid(WNOHANG) polls), so the break
// is noticed even while a child that closed its pipes keeps running, and a
// child's end is noticed while something else still holds its pipes. The
// pipes are read on that thread alone, so what a pipe has given is always
// counted. The break signals stay blocked for the whole run and are let
// through only inside ppoll(), which therefore always wakes up for a break
// that came after the last look at the flag.

extern char** environ;

namespace qs {

// ppoll() takes any number of descriptors; running out of them is a start
// error of the child that needed them.
const std::size_t kMostWaitedAtOnce = SIZE_MAX;
// Only Windows hands a program to a command interpreter by its name.
const bool kBatchFilesRunThroughShell = false;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 1024 * 1024;
// A long log crosses the pipe in fewer, larger pieces: fewer wake-ups on
// both sides. The kernel may refuse the size; the default then stays.
constexpr int kPipeSize = 1024 * 1024;
// How often a child is looked for with waitpid() where no pidfd tells of
// its end.
constexpr auto kWaitPollStep = std::chrono::milliseconds(10);
// A read smaller than this lets the lines gather for a moment (see
// let_lines_gather).
constexpr std::size_t kCoalesceBelow = 16 * 1024;
constexpr auto kCoalescePause = std::chrono::milliseconds(20);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Blocks the break signals for the calling thread while it lives and keeps
// the mask that was in force before, for ppoll() to wait under.
class InterruptBlock {
 public:
  InterruptBlock() {
    sigset_t breaks;
    sigemptyset(&breaks);
    for (const int signal_number : kBreakSignals) {
      sigaddset(&breaks, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &breaks, &previous_);
  }
  ~InterruptBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

  const sigset_t* previous() const { return &previous_; }

 private:
  sigset_t previous_;
};

// A started child's process until it is reaped. If it is still there when
// the holder goes (an exception on the way out), it is killed and reaped,
// so no child outlives run_children.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { kill_and_reap(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void started(pid_t pid) {
    pid_ = pid;
    reaped_ = false;
  }
  bool reaped() const { return reaped_; }
  int status() const { return status_; }
  // The errno of a wait that failed (the child's status is then lost), or 0.
  int wait_error() const { return wait_error_; }

  void try_reap() { reap(WNOHANG); }

  void kill_and_reap() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }

 private:
  void reap(int options) {
    if (reaped_) {
      return;
    }
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
      reaped_ = true;
      status_ = status;
    } else if (result < 0) {
      // ECHILD: the child is no longer ours to wait for (reaped by the
      // kernel for an ignored SIGCHLD, or by someone else), so its pid may
      // already name another process and is never signalled again.
      reaped_ = true;
      wait_error_ = errno;
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = true;  // nothing to reap before the start
  int status_ = 0;
  int wait_error_ = 0;
};

std::string start_error_text(int error, const std::string& program) {
  return system_error_text(error) + ": '" + program + "'";
}

int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return errno;
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
#ifdef F_SETPIPE_SZ
  ::fcntl(fds[0], F_SETPIPE_SZ, kPipeSize);
#endif
  return 0;
}

// What the child does between vfork() and execve(). Until then it shares
// our memory and our stack, so it makes system calls only and writes
// nothing but `error`.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  int out_fd = -1;
  int err_fd = -1;
  pid_t parent = 0;
  int descriptor_limit = 0;  // for closing when close_range is missing
  volatile int error = 0;    // the errno of the step that failed
};

// Puts `fd` on `target` for the child, inheritable across exec.
bool move_descriptor(int fd, int target) {
  if (fd == target) {
    return ::fcntl(fd, F_SETFD, 0) == 0;
  }
  return ::dup2(fd, target) == target;
}

bool close_from_three(int descriptor_limit) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) {
    return true;
  }
#endif
  for (int fd = 3; fd < descriptor_limit; ++fd) {
    ::close(fd);
  }
  return true;
}

[[noreturn]] void become_child(StartPlan& plan) {
  // Every signal that has a handler here, and SIGPIPE and SIGXFSZ, which
  // we ignore, at their defaults, before any signal is let through: a
  // handler run now would run on our memory. A signal the host started us
  // with ignored stays ignored, as it would for any program it starts.
  struct sigaction to_default = {};
  to_default.sa_handler = SIG_DFL;
  sigemptyset(&to_default.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current = {};
    if (signal_number == SIGKILL || signal_number == SIGSTOP ||
        ::sigaction(signal_number, nullptr, &current) != 0) {
      continue;
    }
    const bool handled =
        (current.sa_flags & SA_SIGINFO) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || signal_number == SIGPIPE || signal_number == SIGXFSZ) {
      ::sigaction(signal_number, &to_default, nullptr);
    }
  }
#ifdef __linux__
  // The child dies with us, however we end. The kernel sends the signal
  // when the thread that started the child ends; children are started from
  // the main thread, which ends only with the program. The parent check
  // closes the race of a death before the prctl().
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    plan.error = errno;
    ::_exit(127);
  }
  if (::getppid() != plan.parent) {
    ::_exit(127);
  }
#endif
  if (!move_descriptor(plan.out_fd, STDOUT_FILENO) ||
      !move_descriptor(plan.err_fd, STDERR_FILENO)) {
    plan.error = errno;
    ::_exit(127);
  }
  close_from_three(plan.descriptor_limit);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, environ);
  plan.error = errno;
  ::_exit(127);
}

// Starts the child with its standard output and error on the two pipe ends
// and nothing else open beyond standard input. Gives 0 or an errno value.
int spawn(std::span<const std::string> argv, int out_fd, int err_fd,
          pid_t* pid) {
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const std::string& word : argv) {
    words.push_back(const_cast<char*>(word.c_str()));
  }
  words.push_back(nullptr);

  StartPlan plan;
  plan.program = words[0];
  plan.argv = words.data();
  plan.out_fd = out_fd;
  plan.err_fd = err_fd;
  plan.parent = ::getpid();
  rlimit descriptors = {};
  plan.descriptor_limit =
      ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 &&
              descriptors.rlim_cur != RLIM_INFINITY
          ? static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, 1 << 20))
          : 1 << 16;

  // Nothing is let through until the child has its own dispositions.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  // posix_spawn cannot ask for the parent-death signal, so the child is
  // started by hand; vfork() keeps that as cheap as posix_spawn.
  const pid_t child = ::vfork();
  if (child == 0) {
    become_child(plan);
  }
  const int fork_error = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fork_error != 0) {
    return fork_error;
  }
  if (plan.error != 0) {
    int ignored;
    while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
    }
    return plan.error;
  }
  *pid = child;
  return 0;
}

// A descriptor that becomes readable when the child ends, or -1 on kernels
// without pidfd_open.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

timespec to_timespec(Clock::duration d) {
  const auto ns = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return t;
}

std::int64_t exit_status_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return -static_cast<std::int64_t>(WTERMSIG(status));
  }
  return 0;
}

// A running child: its process, the read ends of its pipes and what they
// gave.
struct Child {
  ChildProcess process;
  Fd pidfd;     // readable once the child has ended; closed without pidfds
  Fd pipes[2];  // standard output, standard error
  std::string bytes[2];

  bool any_pipe_open() const {
    return pipes[0].is_open() || pipes[1].is_open();
  }
};

bool is_transient(int error) {
  return error == EAGAIN || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// The children of one call of run_children, for the scheduler. The break
// signals are let through only while it waits (`wait_mask`).
class PosixChildren final : public ChildPlatform {
 public:
  PosixChildren(std::span<const std::vector<std::string>> argvs,
                const ChildErrorObserver& observe_error,
                const sigset_t* wait_mask)
      : argvs_(argvs),
        observe_error_(observe_error),
        wait_mask_(wait_mask),
        children_(argvs.size()),
        buffer_(kReadChunk) {}

  std::optional<StartFailure> start(std::size_t i) override;

  // Reaped by a look of its own too, not only when the pidfd tells: after
  // the stop, once the pipes are closed, on kernels without pidfds.
  ChildState state(std::size_t i) override {
    ChildProcess& process = children_[i]->process;
    process.try_reap();
    if (!process.reaped()) {
      return ChildState::kRunning;
    }
    return process.wait_error() != 0 ? ChildState::kWaitFailed
                                     : ChildState::kEnded;
  }
  bool pipe_open(std::size_t i, int pipe) override {
    return children_[i]->pipes[pipe].is_open();
  }
  PipeView look_into_pipe(std::size_t i, int pipe) override;
  void give_up_pipe(std::size_t i, int pipe) override {
    children_[i]->pipes[pipe].reset();
  }
  void end(std::size_t i) override { children_[i]->process.kill_and_reap(); }
  ChildRun collect(std::size_t i) override;
  std::optional<std::string> wait_for_news(
      std::optional<Clock::time_point> until, bool stopping) override;
  void pause(Clock::duration length) override {
    const timespec pause = to_timespec(length);
    ::ppoll(nullptr, 0, &pause, wait_mask_);
  }

 private:
  void read_what_is_ready(bool stopping);
  std::size_t read_pipe(std::size_t i, int pipe);
  void let_lines_gather();

  // Marks a pidfd among the pipes of poll_owners_.
  static constexpr int kExitSlot = 2;
  struct PollOwner {
    std::size_t child;
    int which;  // 0 or 1 for a pipe, kExitSlot for the pidfd
  };

  const std::span<const std::vector<std::string>> argvs_;
  const ChildErrorObserver& observe_error_;
  const sigset_t* const wait_mask_;
  std::vector<std::unique_ptr<Child>> children_;  // by place in the list
  std::vector<char> buffer_;  // one for all: it is emptied at each read
  std::vector<pollfd> poll_fds_;
  std::vector<PollOwner> poll_owners_;
  std::vector<pollfd> exit_fds_;
};

std::optional<StartFailure> PosixChildren::start(std::size_t i) {
  auto child = std::make_unique<Child>();
  Fd out_write, err_write;
  int error = make_pipe(child->pipes[0], out_write);
  if (error == 0) {
    error = make_pipe(child->pipes[1], err_write);
  }
  pid_t pid = -1;
  if (error == 0) {
    error = spawn(argvs_[i], out_write.get(), err_write.get(), &pid);
  }
  if (error != 0) {
    return StartFailure{start_error_text(error, argvs_[i][0]),
                        is_transient(error)};
  }
  child->process.started(pid);
  child->pidfd.reset(open_pidfd(pid));
  children_[i] = std::move(child);
  return std::nullopt;
}

// The read end shows a hang-up once no process holds the write end.
PipeView PosixChildren::look_into_pipe(std::size_t i, int pipe) {
  const Child& child = *children_[i];
  const int fd = child.pipes[pipe].get();
  PipeView view;
  pollfd ready = {fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) < 0) {
    ready.revents = 0;
  }
  view.writer_remains = (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
    view.waiting = static_cast<std::uint64_t>(waiting);
  }
  view.taken = child.bytes[pipe].size();
  return view;
}

ChildRun PosixChildren::collect(std::size_t i) {
  Child& child = *children_[i];
  ChildRun run;
  run.out = std::move(child.bytes[0]);
  run.err = std::move(child.bytes[1]);
  run.exit_status = exit_status_of(child.process.status());
  if (child.process.wait_error() != 0) {
    run.wait_error = system_error_text(child.process.wait_error());
  }
  children_[i].reset();
  return run;
}

// One ppoll() on the open pipes of every child and the pidfds of those not
// yet reaped, and the next waitpid() poll where only that can tell.
std::optional<std::string> PosixChildren::wait_for_news(
    std::optional<Clock::time_point> until, bool stopping) {
  poll_fds_.clear();
  poll_owners_.clear();
  const Clock::time_point now = Clock::now();
  std::optional<Clock::duration> limit;
  if (until) {
    limit = *until - now;
  }
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (!children_[i]) {
      continue;
    }
    Child& child = *children_[i];
    for (int which = 0; which < 2; ++which) {
      if (child.pipes[which].is_open()) {
        poll_fds_.push_back({child.pipes[which].get(), POLLIN, 0});
        poll_owners_.push_back({i, which});
      }
    }
    if (child.process.reaped()) {
      continue;
    }
    if (child.pidfd.is_open()) {
      poll_fds_.push_back({child.pidfd.get(), POLLIN, 0});
      poll_owners_.push_back({i, kExitSlot});
    } else {
      limit = limit ? std::min<Clock::duration>(*limit, kWaitPollStep)
                    : Clock::duration(kWaitPollStep);
    }
  }
  timespec timeout;
  if (limit) {
    timeout = to_timespec(*limit);
  }
  if (::ppoll(poll_fds_.data(), poll_fds_.size(), limit ? &timeout : nullptr,
              wait_mask_) < 0) {
    if (errno == EINTR) {
      return std::nullopt;
    }
    return system_error_text(errno);
  }
  read_what_is_ready(stopping);
  return std::nullopt;
}

// Reads every pipe that ppoll() found ready and reaps the children whose
// pidfd it found readable.
void PosixChildren::read_what_is_ready(bool stopping) {
  std::size_t got = 0;
  for (std::size_t k = 0; k < poll_fds_.size(); ++k) {
    if (poll_fds_[k].revents == 0) {
      continue;
    }
    const auto [i, which] = poll_owners_[k];
    if (which == kExitSlot) {
      children_[i]->process.try_reap();
    } else {
      got += read_pipe(i, which);
    }
  }
  if (got > 0 && got < kCoalesceBelow && !stopping) {
    let_lines_gather();
  }
}

// Reads what is there and gives how much; closes the pipe at its end or
// on a read error.
std::size_t PosixChildren::read_pipe(std::size_t i, int which) {
  Child& child = *children_[i];
  Fd& pipe = child.pipes[which];
  const ssize_t n = ::read(pipe.get(), buffer_.data(), buffer_.size());
  if (n > 0) {
    const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(n));
    child.bytes[which].append(bytes);
    if (which == 1 && observe_error_) {
      observe_error_(i, bytes);
    }
    return bytes.size();
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    pipe.reset();
  }
  return 0;
}

// FFmpeg logs a line in several small writes. Waking for each one costs
// FFmpeg time on a long file, so after a small read the wait lets the
// lines gather in the pipes for a moment; a child's end and the break
// still wake it at once. A large read goes on at once, so a flood never
// waits on a full pipe.
void PosixChildren::let_lines_gather() {
  if (interrupt_requested()) {
    return;
  }
  exit_fds_.clear();
  for (const std::unique_ptr<Child>& child : children_) {
    if (child && !child->process.reaped() && child->pidfd.is_open()) {
      exit_fds_.push_back({child->pidfd.get(), POLLIN, 0});
    }
  }
  const timespec pause = to_timespec(kCoalescePause);
  ::ppoll(exit_fds_.data(), exit_fds_.size(), &pause, wait_mask_);
}

}  // namespace

void run_checked_children(std::span<const std::vector<std::string>> argvs,
                          const ChildErrorObserver& observe_error,
                          std::size_t at_once, std::span<ChildRun> runs) {
  InterruptBlock interrupt_block;
  PosixChildren children(argvs, observe_error, interrupt_block.previous());
  schedule_children(children, at_once, runs);
}

int usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return count;
    }
  }
#endif
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

}  // namespace qs
