#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/error_text.h"
#include "os/interrupt.h"
#include "os/interrupt_posix.h"
#include "os/process.h"

// Design: the child is started by vfork() and execve(), with the signal
// that ends it when we end. One ppoll() loop drains its two output pipes
// while it waits for the child itself (through a pidfd where the kernel has
// them, else by short waitpid(WNOHANG) polls), so the break is noticed even
// while a child that closed its pipes keeps running, and the child's end is
// noticed while something else still holds its pipes. The break signals
// stay blocked for the whole run and are let through only inside ppoll(),
// which therefore always wakes up for a break that came after the last look
// at the flag.

extern char** environ;

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 1024 * 1024;
// A long log crosses the pipe in fewer, larger pieces: fewer wake-ups on
// both sides. The kernel may refuse the size; the default then stays.
constexpr int kPipeSize = 1024 * 1024;
constexpr auto kGracePeriod = std::chrono::milliseconds(250);
constexpr auto kWaitPollStep = std::chrono::milliseconds(10);
constexpr std::size_t kCoalesceBelow = 16 * 1024;
constexpr auto kCoalescePause = std::chrono::milliseconds(20);
constexpr auto kDrainAfterExit = std::chrono::seconds(1);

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

// A started child until it is reaped. If it is still there when the holder
// goes (an exception on the way out), it is killed and reaped, so no child
// outlives run_child.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (!reaped_) {
      kill_and_reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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

  pid_t pid_;
  bool reaped_ = false;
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

// Reads what is there and gives how much; closes the pipe at its end or on
// a read error.
std::size_t drain(Fd& pipe, std::string& sink, std::vector<char>& buffer) {
  const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
  if (n > 0) {
    sink.append(buffer.data(), static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    pipe.reset();
  }
  return 0;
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

// One child from its start to its end: the pipes drained, the child
// reaped, the break and the grace period after it. run() gives 0, or the
// errno of a wait that failed, after which the child is gone too.
class Watch {
 public:
  Watch(pid_t pid, Fd& out, Fd& err, ChildRun& run,
        const ErrorObserver& observe_error)
      : child_(pid),
        pidfd_(open_pidfd(pid)),
        pipes_{&out, &err},
        sinks_{&run.out, &run.err},
        buffer_(kReadChunk),
        observe_error_(observe_error) {}

  bool interrupted() const { return interrupted_; }
  std::int64_t exit_status() const { return exit_status_of(child_.status()); }

  int run(const sigset_t* wait_mask) {
    for (;;) {
      const std::optional<int> done = step(false);
      if (done) {
        return *done;
      }
      PollSet set = poll_set();
      timespec timeout;
      const std::optional<Clock::duration> limit = poll_limit();
      if (limit) {
        timeout = to_timespec(*limit);
      }
      if (::ppoll(set.fds, set.count, limit ? &timeout : nullptr, wait_mask) <
          0) {
        if (errno == EINTR) {
          continue;
        }
        // The wait itself broke: end the child rather than spin or hang.
        const int error = errno;
        end_now();
        return error;
      }
      const std::size_t got = handle_ready(set);
      if (got > 0 && got < kCoalesceBelow) {
        let_lines_gather(wait_mask);
      }
    }
  }

  // The descriptors of one ppoll(): the open pipes, then the pidfd while
  // the child is not reaped.
  struct PollSet {
    pollfd fds[3];
    nfds_t count = 0;
    int pipe_slot[2] = {-1, -1};
    int pidfd_slot = -1;
  };

  // The checks before each wait: the break (or `stop`, which ends the child
  // the same way), the child's end. Gives the result of run() once the
  // watch is done: 0, or the errno of a failed wait.
  std::optional<int> step(bool stop) {
    note_break(stop);
    reap();
    if (child_.wait_error() != 0) {
      return child_.wait_error();
    }
    if (finished()) {
      return 0;
    }
    return std::nullopt;
  }

  // Reads what ppoll() found ready, looks at the pidfd, and gives how much
  // came.
  std::size_t handle_ready(const PollSet& set) {
    const std::size_t got = drain_ready(set);
    if (set.pidfd_slot >= 0 && set.fds[set.pidfd_slot].revents != 0) {
      child_.try_reap();
    }
    return got;
  }

  void end_now() { child_.kill_and_reap(); }

  // The pidfd while the child runs and nothing stops it, else -1.
  int exit_fd() const {
    return !interrupted_ && !child_.reaped() && pidfd_.is_open() ? pidfd_.get()
                                                                 : -1;
  }

  PollSet poll_set() const {
    PollSet set;
    for (int i = 0; i < 2; ++i) {
      if (pipes_[i]->is_open()) {
        set.pipe_slot[i] = static_cast<int>(set.count);
        set.fds[set.count++] = {pipes_[i]->get(), POLLIN, 0};
      }
    }
    if (!child_.reaped() && pidfd_.is_open()) {
      set.pidfd_slot = static_cast<int>(set.count);
      set.fds[set.count++] = {pidfd_.get(), POLLIN, 0};
    }
    return set;
  }

  // No limit while the pipes and the pidfd tell when to look again; short
  // steps where only waitpid() can tell; the end of the grace period after
  // the break; the end of the reading after the child's end.
  std::optional<Clock::duration> poll_limit() const {
    std::optional<Clock::duration> limit;
    auto at_most = [&limit](Clock::duration d) {
      limit = limit ? std::min(*limit, d) : d;
    };
    const Clock::time_point now = Clock::now();
    if (child_.reaped()) {
      at_most(drain_until_ - now);
      return limit;
    }
    if (!pidfd_.is_open()) {
      at_most(kWaitPollStep);
    }
    if (interrupted_) {
      at_most(kill_at_ - now);
    }
    return limit;
  }

 private:
  bool pipes_open() const {
    return pipes_[0]->is_open() || pipes_[1]->is_open();
  }

  void note_break(bool stop) {
    if (!interrupted_ && (stop || interrupt_requested())) {
      interrupted_ = true;
      kill_at_ = Clock::now() + kGracePeriod;
    }
  }

  // Looks for the child's end whenever nothing else would tell of it: after
  // the break, once the pipes are closed, and on kernels without pidfds.
  // After the break's grace period the child is killed.
  void reap() {
    if (!child_.reaped() &&
        (interrupted_ || !pipes_open() || !pidfd_.is_open())) {
      child_.try_reap();
    }
    if (!child_.reaped() && interrupted_ && Clock::now() >= kill_at_) {
      child_.kill_and_reap();
    }
    if (child_.reaped() && drain_until_ == Clock::time_point::max()) {
      drain_until_ = Clock::now() + kDrainAfterExit;
    }
  }

  // Once the child is reaped, the pipes are read until their end, but for
  // no longer than kDrainAfterExit: a process the child left behind may
  // hold them open for as long as it likes. After the break they are not
  // read any further.
  bool finished() const {
    if (!child_.reaped()) {
      return false;
    }
    return interrupted_ || !pipes_open() || Clock::now() >= drain_until_;
  }

  // Reads every pipe that ppoll() found ready and gives how much came.
  std::size_t drain_ready(const PollSet& set) {
    std::size_t got = 0;
    for (int i = 0; i < 2; ++i) {
      if (set.pipe_slot[i] >= 0 && set.fds[set.pipe_slot[i]].revents != 0) {
        const std::size_t n = drain(*pipes_[i], *sinks_[i], buffer_);
        if (i == 1 && n > 0 && observe_error_) {
          observe_error_(std::string_view(buffer_.data(), n));
        }
        got += n;
      }
    }
    return got;
  }

  // FFmpeg logs a line in several small writes. Waking for each one costs
  // FFmpeg time on a long file, so after a small read the loop lets the
  // lines gather in the pipe for a moment; the child's end and the break
  // still wake it at once. A large read goes on at once, so a flood never
  // waits on a full pipe.
  void let_lines_gather(const sigset_t* wait_mask) {
    if (interrupted_ || child_.reaped()) {
      return;
    }
    pollfd exit_fd[1];
    nfds_t count = 0;
    if (pidfd_.is_open()) {
      exit_fd[count++] = {pidfd_.get(), POLLIN, 0};
    }
    const timespec pause = to_timespec(kCoalescePause);
    ::ppoll(exit_fd, count, &pause, wait_mask);
  }

  Child child_;
  Fd pidfd_;
  Fd* pipes_[2];
  std::string* sinks_[2];
  std::vector<char> buffer_;
  const ErrorObserver& observe_error_;
  bool interrupted_ = false;
  Clock::time_point kill_at_;
  // The end of the reading after the child's end; set once it is reaped.
  Clock::time_point drain_until_ = Clock::time_point::max();
};

}  // namespace

ChildRun run_child(std::span<const std::string> argv,
                   const ErrorObserver& observe_error) {
  ChildRun run;
  if (argv.empty()) {
    run.start_error = "no program to start";
    return run;
  }
  for (const std::string& word : argv) {
    if (word.find('\0') != std::string::npos) {
      run.start_error = "embedded null byte";
      return run;
    }
  }

  InterruptBlock interrupt_block;
  if (interrupt_requested()) {
    run.outcome = ChildOutcome::kInterrupted;
    return run;
  }

  Fd out_read, out_write, err_read, err_write;
  int error = make_pipe(out_read, out_write);
  if (error == 0) {
    error = make_pipe(err_read, err_write);
  }
  pid_t pid = -1;
  if (error == 0) {
    error = spawn(argv, out_write.get(), err_write.get(), &pid);
  }
  out_write.reset();
  err_write.reset();
  if (error != 0) {
    run.start_error = start_error_text(error, argv[0]);
    return run;
  }

  Watch watch(pid, out_read, err_read, run, observe_error);
  const int wait_error = watch.run(interrupt_block.previous());
  if (wait_error != 0 && !watch.interrupted()) {
    run.outcome = ChildOutcome::kWaitFailed;
    run.wait_error = system_error_text(wait_error);
    return run;
  }
  run.outcome =
      watch.interrupted() ? ChildOutcome::kInterrupted : ChildOutcome::kExited;
  run.exit_status = watch.exit_status();
  return run;
}

std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error) {
  const std::size_t n = argvs.size();
  std::vector<ChildRun> runs(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (argvs[i].empty()) {
      runs[i].start_error = "no program to start";
      return runs;
    }
    for (const std::string& word : argvs[i]) {
      if (word.find('\0') != std::string::npos) {
        runs[i].start_error = "embedded null byte";
        return runs;
      }
    }
  }

  InterruptBlock interrupt_block;
  if (interrupt_requested()) {
    for (ChildRun& run : runs) {
      run.outcome = ChildOutcome::kInterrupted;
    }
    return runs;
  }

  // Each watch tells its own child's bytes by the child's place, all from
  // this thread; the observers outlive every watch.
  std::vector<ErrorObserver> observers(n);
  if (observe_error) {
    for (std::size_t i = 0; i < n; ++i) {
      observers[i] = [&observe_error, i](std::string_view bytes) {
        observe_error(i, bytes);
      };
    }
  }
  // All from this thread, which outlives every one of them. A child that
  // cannot start stops the ones started before it; those after it are not
  // started.
  std::vector<Fd> out_read(n);
  std::vector<Fd> err_read(n);
  std::vector<std::unique_ptr<Watch>> watches(n);
  bool stop = false;
  for (std::size_t i = 0; i < n && !stop; ++i) {
    Fd out_write, err_write;
    int error = make_pipe(out_read[i], out_write);
    if (error == 0) {
      error = make_pipe(err_read[i], err_write);
    }
    pid_t pid = -1;
    if (error == 0) {
      error = spawn(argvs[i], out_write.get(), err_write.get(), &pid);
    }
    if (error != 0) {
      runs[i].start_error = start_error_text(error, argvs[i][0]);
      stop = true;
      break;
    }
    watches[i] = std::make_unique<Watch>(pid, out_read[i], err_read[i], runs[i],
                                         observers[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!watches[i] && runs[i].start_error.empty()) {
      runs[i].outcome = ChildOutcome::kInterrupted;  // never started
    }
  }

  // One ppoll() over every child's pipes and pidfd. A child that ends with
  // a non-zero status, or whose wait fails, stops the others as the break
  // does: 0.25 s to end by themselves, then killed and reaped.
  std::vector<std::optional<int>> done(n);
  std::vector<pollfd> fds;
  std::vector<Watch::PollSet> sets(n);
  for (;;) {
    bool all_done = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!watches[i] || done[i]) {
        continue;
      }
      done[i] = watches[i]->step(stop);
      if (done[i]) {
        const bool failed = *done[i] != 0 || (!watches[i]->interrupted() &&
                                              watches[i]->exit_status() != 0);
        if (failed && !stop) {
          stop = true;
          i = static_cast<std::size_t>(-1);  // every other child sees it now
          continue;
        }
      } else {
        all_done = false;
      }
    }
    if (all_done) {
      break;
    }
    fds.clear();
    std::optional<Clock::duration> limit;
    std::vector<std::size_t> first(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!watches[i] || done[i]) {
        continue;
      }
      sets[i] = watches[i]->poll_set();
      first[i] = fds.size();
      fds.insert(fds.end(), sets[i].fds, sets[i].fds + sets[i].count);
      if (const auto own = watches[i]->poll_limit()) {
        limit = limit ? std::min(*limit, *own) : *own;
      }
    }
    timespec timeout;
    if (limit) {
      timeout = to_timespec(*limit);
    }
    if (::ppoll(fds.data(), fds.size(), limit ? &timeout : nullptr,
                interrupt_block.previous()) < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      for (std::size_t i = 0; i < n; ++i) {
        if (watches[i] && !done[i]) {
          watches[i]->end_now();
          done[i] = error;
        }
      }
      break;
    }
    std::size_t got = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!watches[i] || done[i]) {
        continue;
      }
      for (nfds_t j = 0; j < sets[i].count; ++j) {
        sets[i].fds[j].revents = fds[first[i] + j].revents;
      }
      got += watches[i]->handle_ready(sets[i]);
    }
    // As for one child: small writes gather for a moment, while the end of
    // any child and the break still wake the loop at once.
    if (got > 0 && got < kCoalesceBelow && !stop && !interrupt_requested()) {
      std::vector<pollfd> exits;
      for (std::size_t i = 0; i < n; ++i) {
        if (watches[i] && !done[i] && watches[i]->exit_fd() >= 0) {
          exits.push_back({watches[i]->exit_fd(), POLLIN, 0});
        }
      }
      const timespec pause = to_timespec(kCoalescePause);
      ::ppoll(exits.data(), exits.size(), &pause, interrupt_block.previous());
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (!watches[i]) {
      continue;
    }
    Watch& watch = *watches[i];
    ChildRun& run = runs[i];
    const int wait_error = done[i].value_or(0);
    if (wait_error != 0 && !watch.interrupted()) {
      run.outcome = ChildOutcome::kWaitFailed;
      run.wait_error = system_error_text(wait_error);
      continue;
    }
    run.outcome = watch.interrupted() ? ChildOutcome::kInterrupted
                                      : ChildOutcome::kExited;
    run.exit_status = watch.exit_status();
  }
  return runs;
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
