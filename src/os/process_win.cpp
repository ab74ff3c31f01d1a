// clang-format off
#include "os/process.h"

#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/error_text.h"
#include "os/interrupt.h"
#include "os/interrupt_win.h"
#include "os/win_command_line.h"

// Design: the words are joined into one command line that the child's C
// runtime splits back into the same words, and the program path goes in as
// the application name, so nothing is searched for. A batch file would be
// run by cmd.exe, which reads the command line again by its own rules, so
// none is started. The child inherits exactly three handles: our standard
// input and the write ends of two pipes, named in an inherited-handle list
// so that no other inheritable handle of ours leaks into it. It starts
// suspended and goes into a job of its own that ends every process in it
// when our last handle to the job closes: at the end of the run, or when
// this program is terminated or crashes. Where the host's own job forbids
// that, it runs without one. One thread per pipe reads to its end. Several
// children run at once, and this thread waits for all of them in one
// WaitForMultipleObjects: their processes, the break, and an event that
// each reader sets at its end. A process the child leaves behind may keep
// the pipes open: one second after the child's end its readers are
// cancelled and the run goes on with what they have read.

namespace qs {
namespace {

// How long a child may take to end by itself after the break.
constexpr DWORD kGraceMilliseconds = 250;
// How long the pipes are still read after the child's end.
constexpr DWORD kDrainMilliseconds = 1000;
constexpr DWORD kReadChunk = 64 * 1024;

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct PipeReader {
  HANDLE pipe = nullptr;
  HANDLE ended_event = nullptr;  // set once the reader has ended
  std::string bytes;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  const ErrorObserver* observe = nullptr;  // set for standard error
};

DWORD WINAPI read_to_end(void* context) {
  auto* reader = static_cast<PipeReader*>(context);
  std::vector<char> chunk(kReadChunk);
  DWORD got = 0;
  // Ends at the pipe's end (ERROR_BROKEN_PIPE once every writer is gone),
  // at any other failure, or when a cancelled read wakes it after the break.
  while (!reader->stop &&
         ReadFile(reader->pipe, chunk.data(), kReadChunk, &got, nullptr)) {
    reader->bytes.append(chunk.data(), got);
    if (got > 0 && reader->observe != nullptr && *reader->observe) {
      (*reader->observe)(std::string_view(chunk.data(), got));
    }
  }
  reader->ended = true;
  SetEvent(reader->ended_event);
  return 0;
}

std::wstring wide(std::string_view utf8) {
  const std::u16string utf16 = utf16_from_wtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// A pipe whose write end the child inherits and whose read end stays ours.
bool make_pipe(ScopedHandle& read_end, ScopedHandle& write_end) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inherit, 0))
    return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

// Before Windows 8 console handles are pseudo handles that an
// inherited-handle list refuses; the console passes them on by itself.
bool is_console_pseudo_handle(HANDLE handle) {
  return (reinterpret_cast<ULONG_PTR>(handle) & 3) == 3 &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

// Stops a reader that may still be blocked on a pipe that some other
// process holds open: flags it, then cancels its read until it has ended.
void stop_reader(PipeReader& reader, HANDLE thread) {
  reader.stop = true;
  while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
    CancelSynchronousIo(thread);
    WaitForSingleObject(thread, 10);
  }
}

// Starts the child, suspended, with standard output and error on the two
// pipe ends and our standard input, inheriting those three handles and no
// other. Gives ERROR_SUCCESS or the system's error number.
DWORD start_process(const std::wstring& application, std::wstring& command_line,
                    HANDLE out, HANDLE err, PROCESS_INFORMATION& process_info) {
  std::vector<HANDLE> inherited = {out, err};
  ScopedHandle in_copy;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in != nullptr && in != INVALID_HANDLE_VALUE &&
      !is_console_pseudo_handle(in)) {
    // An inheritable copy, so the list can name it whatever our own
    // handle's inheritance flag is.
    if (DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(),
                        in_copy.out(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      in = in_copy.get();
      inherited.push_back(in);
    }
  }

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
    return GetLastError();
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = list;
  BOOL started = UpdateProcThreadAttribute(
      list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
      inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  if (started) {
    started = CreateProcessW(
        application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
        &startup.StartupInfo, &process_info);
  }
  const DWORD error = started ? ERROR_SUCCESS : GetLastError();
  DeleteProcThreadAttributeList(list);
  return error;
}

// A job that ends its processes when its last handle closes, with the
// suspended child in it; none when the system refuses (a host's job that
// allows no job inside it, before Windows 8).
HANDLE contain(HANDLE process) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits) ||
      !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The reason `argv` is never started, or empty when it may be.
std::string refusal(std::span<const std::string> argv) {
  // A NUL would cut the command line or the program path short, and so
  // start something else than asked for.
  const bool has_nul = std::any_of(
      argv.begin(), argv.end(),
      [](const std::string& w) { return w.find('\0') != std::string::npos; });
  if (argv.empty() || has_nul)
    return system_error_text(static_cast<int>(ERROR_INVALID_PARAMETER));
  if (starts_through_command_interpreter(argv[0]))
    return batch_file_refusal(argv[0]);
  return "";
}

// One child from its start to its end: the process in its job, the read
// ends of its pipes with a reader each, and where its run stands.
struct Child {
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // On every way out the child is ended and its readers stopped before the
  // handles they use close.
  ~Child() {
    if (process.get() != nullptr &&
        WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      end_now();
    }
    stop_readers();
  }

  void end_now() {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
  }
  void stop_readers() {
    if (out_thread.get() != nullptr)
      stop_reader(out_reader, out_thread.get());
    if (err_thread.get() != nullptr)
      stop_reader(err_reader, err_thread.get());
  }
  bool readers_ended() const { return out_reader.ended && err_reader.ended; }

  ScopedHandle out_read, err_read;
  ScopedHandle process;
  // Declared after `process`, so it is closed first, ending whatever the
  // child left behind in it.
  ScopedHandle job;
  PipeReader out_reader, err_reader;
  ScopedHandle out_thread, err_thread;

  bool exited = false;        // the process has ended
  ULONGLONG drain_until = 0;  // the end of the reading after that
  bool interrupted = false;   // stopped by the break or another's failure
  bool done = false;
  DWORD failure = ERROR_SUCCESS;  // why it could not be waited for
};

// Starts the child of `argv`, which refusal() let through, in its job, and
// its two readers, which set `reader_ended` when they end; the standard
// error reader also gives what it reads to `observe_error`. Gives
// ERROR_SUCCESS or the system's error number of a start that failed; the
// readers' own failure is kept in `child.failure`, the child running.
DWORD start_child(std::span<const std::string> argv, HANDLE reader_ended,
                  const ErrorObserver& observe_error, Child& child) {
  const std::wstring application = wide(argv[0]);
  std::wstring command_line = wide(join_windows_command_line(argv));

  ScopedHandle out_write, err_write;
  if (!make_pipe(child.out_read, out_write) ||
      !make_pipe(child.err_read, err_write)) {
    return GetLastError();
  }
  PROCESS_INFORMATION process_info = {};
  const DWORD start_error =
      start_process(application, command_line, out_write.get(), err_write.get(),
                    process_info);
  // Our copies of the child's ends go now, so the pipes end with the child.
  out_write.reset();
  err_write.reset();
  if (start_error != ERROR_SUCCESS)
    return start_error;

  *child.process.out() = process_info.hProcess;
  ScopedHandle main_thread(process_info.hThread);
  *child.job.out() = contain(child.process.get());
  if (ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    child.end_now();
    child.process.reset();
    return error;
  }

  // Without its readers the child could block on a full pipe, so a
  // failure here ends it.
  for (PipeReader* reader : {&child.out_reader, &child.err_reader}) {
    reader->ended_event = reader_ended;
  }
  child.out_reader.pipe = child.out_read.get();
  child.err_reader.pipe = child.err_read.get();
  child.err_reader.observe = &observe_error;
  *child.out_thread.out() =
      CreateThread(nullptr, 0, read_to_end, &child.out_reader, 0, nullptr);
  if (child.out_thread.get() != nullptr) {
    *child.err_thread.out() =
        CreateThread(nullptr, 0, read_to_end, &child.err_reader, 0, nullptr);
  }
  if (child.out_thread.get() == nullptr || child.err_thread.get() == nullptr)
    child.failure = GetLastError();
  return ERROR_SUCCESS;
}

// One wait over every running child's process, the break, and the readers'
// common event, so at most this many children run at once.
constexpr std::size_t kMostChildren = MAXIMUM_WAIT_OBJECTS - 2;

}  // namespace

// The same run as one of several.
ChildRun run_child(std::span<const std::string> argv,
                   const ErrorObserver& observe_error) {
  const std::vector<std::string> words(argv.begin(), argv.end());
  ChildErrorObserver observe;
  if (observe_error) {
    observe = [&observe_error](std::size_t, std::string_view bytes) {
      observe_error(bytes);
    };
  }
  return std::move(run_children(std::span(&words, 1), observe)[0]);
}

// Every child is started from this thread, in order; one that cannot start
// stops those started before it and leaves the rest unstarted. Then one
// wait covers every running child's process, the break, and an event that
// each pipe reader sets at its end, and after each wake every child's state
// is looked at again. A child is done once its process has ended and its
// readers have read to the end, or one second after its end. A child whose
// process ends with a non-zero code, or that cannot be waited for, and the
// break, stop every other child not yet done: each gets until the same
// moment, 0.25 s on, to end by itself, and is then killed; its readers stop
// reading. The standard error readers of all children take turns at
// `observe_error` under one lock; every reader has ended before this
// returns.
std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error) {
  const std::size_t n = argvs.size();
  std::vector<ChildRun> runs(n);
  // Every run without a start error of its own; those of the started
  // children get their outcome at the end.
  const auto never_started = [&runs] {
    for (ChildRun& run : runs) {
      if (run.start_error.empty())
        run.outcome = ChildOutcome::kInterrupted;
    }
  };
  if (interrupt_requested()) {
    never_started();
    return runs;
  }
  // Nothing starts when any of them would be refused.
  for (std::size_t i = 0; i < n; ++i) {
    std::string why = i < kMostChildren ? refusal(argvs[i])
                                        : "Too many programs to run at once";
    if (!why.empty()) {
      runs[i].start_error = std::move(why);
      never_started();
      return runs;
    }
  }

  const ScopedHandle reader_ended(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (reader_ended.get() == nullptr) {
    const DWORD error = GetLastError();
    if (n > 0)
      runs[0].start_error = system_error_text(static_cast<int>(error));
    never_started();
    return runs;
  }
  // Each child's reader tells its bytes by the child's place. The lock and
  // the observers outlive every child, and so every reader.
  std::mutex observer_lock;
  std::vector<ErrorObserver> observers(n);
  if (observe_error) {
    for (std::size_t i = 0; i < n; ++i) {
      observers[i] = [&observe_error, &observer_lock,
                      i](std::string_view bytes) {
        const std::lock_guard<std::mutex> hold(observer_lock);
        observe_error(i, bytes);
      };
    }
  }
  std::vector<std::unique_ptr<Child>> children(n);
  bool stop = false;
  for (std::size_t i = 0; i < n && !stop; ++i) {
    children[i] = std::make_unique<Child>();
    const DWORD error =
        start_child(argvs[i], reader_ended.get(), observers[i], *children[i]);
    if (error != ERROR_SUCCESS) {
      children[i].reset();
      runs[i].start_error = system_error_text(static_cast<int>(error));
      stop = true;
    }
  }
  never_started();

  ULONGLONG kill_at = 0;
  const auto stop_all = [&] {
    if (kill_at != 0)
      return;
    stop = true;
    kill_at = GetTickCount64() + kGraceMilliseconds;
    for (const auto& child : children) {
      if (child && !child->done)
        child->interrupted = true;
    }
  };
  const HANDLE interrupted = interrupt_event();
  for (;;) {
    if (stop || interrupt_requested())
      stop_all();
    const ULONGLONG now = GetTickCount64();
    bool all_done = true;
    for (const auto& slot : children) {
      if (!slot || slot->done)
        continue;
      Child& child = *slot;
      if (!child.exited &&
          WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
        child.exited = true;
        child.drain_until = now + kDrainMilliseconds;
      }
      if (child.failure != ERROR_SUCCESS) {
        child.end_now();
        child.done = true;
        stop_all();
      } else if (child.interrupted) {
        if (!child.exited && now >= kill_at)
          child.end_now();
        child.done = child.exited || now >= kill_at;
      } else if (child.exited) {
        child.done = child.readers_ended() || now >= child.drain_until;
        DWORD code = 0;
        if (child.done && GetExitCodeProcess(child.process.get(), &code) &&
            code != 0) {
          stop_all();
        }
      }
      if (child.done) {
        // Something the child started may still hold a pipe open.
        child.stop_readers();
      } else {
        all_done = false;
      }
    }
    if (all_done)
      break;

    std::vector<HANDLE> waits = {reader_ended.get()};
    if (interrupted != nullptr && kill_at == 0)
      waits.push_back(interrupted);
    ULONGLONG until = 0;
    const auto at_most = [&until](ULONGLONG at) {
      until = until == 0 ? at : std::min(until, at);
    };
    for (const auto& child : children) {
      if (!child || child->done)
        continue;
      if (child->exited) {
        at_most(child->drain_until);
      } else {
        waits.push_back(child->process.get());
        if (child->interrupted)
          at_most(kill_at);
      }
    }
    DWORD timeout = INFINITE;
    if (until != 0) {
      const ULONGLONG later = GetTickCount64();
      timeout = later < until ? static_cast<DWORD>(until - later) : 0;
    }
    if (WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                               FALSE, timeout) == WAIT_FAILED) {
      const DWORD error = GetLastError();
      for (const auto& child : children) {
        if (child && !child->done) {
          child->end_now();
          child->stop_readers();
          child->failure = error;
          child->done = true;
        }
      }
      break;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (!children[i])
      continue;
    Child& child = *children[i];
    ChildRun& run = runs[i];
    if (child.interrupted) {
      run.outcome = ChildOutcome::kInterrupted;
    } else if (child.failure != ERROR_SUCCESS) {
      run.outcome = ChildOutcome::kWaitFailed;
      run.wait_error = system_error_text(static_cast<int>(child.failure));
    } else {
      DWORD exit_code = 0;
      GetExitCodeProcess(child.process.get(), &exit_code);
      run.outcome = ChildOutcome::kExited;
      run.exit_status = static_cast<std::int64_t>(exit_code);
      run.out = std::move(child.out_reader.bytes);
      run.err = std::move(child.err_reader.bytes);
    }
  }
  return runs;
}

int usable_processors() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

}  // namespace qs
