// clang-format off
#include "os/process.h"

#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "os/error_text.h"
#include "os/interrupt.h"
#include "os/interrupt_win.h"
#include "os/process_platform.h"
#include "os/win_command_line.h"

// Design: the scheduler of process.cpp holds the policy; this source gives
// it the system calls. The words are joined into one command line that the
// child's C runtime splits back into the same words, and the program path goes
// in as the application name, so nothing is searched for. The child inherits
// exactly three handles: our standard input and the write ends of two
// pipes, named in an inherited-handle list so that no other inheritable
// handle of ours leaks into it. It starts suspended and goes into a job of
// its own that ends every process in it when our last handle to the job
// closes: at the end of its run, or when this program is terminated or
// crashes. Where the host's own job forbids that, it runs without one. One
// thread per pipe reads to its end; the standard error readers of all
// children take turns at the observer. Each wait for news is one
// WaitForMultipleObjects on the calling thread: the processes of the
// running children, the break, and an event that each reader sets at its
// end. A reader whose pipe a process left behind still holds is cancelled
// when the scheduler gives the pipe up; one that the system's scheduler
// kept from running loses nothing, as the look into the pipe
// (PeekNamedPipe) counts what was waiting, and a reader whose pipe no
// process writes any more is waited for.
// The read ends are open for overlapped reads only so that the look need
// not wait behind a reader's pending read, as it would on a handle for
// synchronous I/O.

namespace qs {

// One WaitForMultipleObjects covers MAXIMUM_WAIT_OBJECTS handles: the
// readers' event, the break's, and one process per running child.
const std::size_t kMostWaitedAtOnce = MAXIMUM_WAIT_OBJECTS - 2;
// CreateProcessW runs a .bat or .cmd through cmd.exe, which reads the
// command line again by its own rules (& | < > % ^).
const bool kBatchFilesRunThroughShell = true;

namespace {

constexpr DWORD kReadChunk = 64 * 1024;
// What a pipe holds before its writer waits; a long log crosses it in fewer
// wake-ups on both sides.
constexpr DWORD kPipeBuffer = 64 * 1024;
// How many names a pipe tries when another process has taken one, or
// another client reached its instance first.
constexpr int kPipeNameTries = 9;
// How long a reader that is being stopped gets between two cancels of its
// read.
constexpr DWORD kCancelRepeatMilliseconds = 10;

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

// The caller's observer, at which the standard error readers of all
// children take turns.
struct ObserverInTurns {
  const ChildErrorObserver& observe;
  std::mutex turn;

  void operator()(std::size_t child, std::string_view bytes) {
    const std::lock_guard<std::mutex> hold(turn);
    observe(child, bytes);
  }
};

struct PipeReader {
  HANDLE pipe = nullptr;
  HANDLE io_event = nullptr;     // for its overlapped reads
  HANDLE ended_event = nullptr;  // set once the reader has ended
  std::string bytes;
  std::atomic<std::uint64_t> taken{0};  // the size of `bytes`, for the runner
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  ObserverInTurns* observer = nullptr;  // set for standard error
  std::size_t child = 0;                // the place given to the observer
  // The runner's own: how many bytes in all the reader must give before it
  // is cancelled, set at the first look past the deadline that found a
  // process left behind holding the pipe and bytes waiting.
  std::uint64_t owed = 0;
  bool owes = false;
};

DWORD WINAPI read_to_end(void* context) {
  auto* reader = static_cast<PipeReader*>(context);
  std::vector<char> chunk(kReadChunk);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = reader->io_event;
  // Ends at the pipe's end (ERROR_BROKEN_PIPE once every writer is gone),
  // at any other failure, or when the runner cancels it. Each read is over
  // before the next starts or the thread ends, so `overlapped` and `chunk`
  // outlive it.
  while (!reader->stop) {
    DWORD got = 0;
    if (!ReadFile(reader->pipe, chunk.data(), kReadChunk, nullptr,
                  &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      break;
    }
    if (!GetOverlappedResult(reader->pipe, &overlapped, &got, TRUE))
      break;
    reader->bytes.append(chunk.data(), got);
    reader->taken = reader->bytes.size();
    if (got > 0 && reader->observer != nullptr) {
      (*reader->observer)(reader->child, std::string_view(chunk.data(), got));
    }
  }
  reader->ended = true;
  SetEvent(reader->ended_event);
  return 0;
}

// What is in the reader's pipe now. PeekNamedPipe gives the bytes waiting,
// also once the last writer has gone, and fails with ERROR_BROKEN_PIPE when
// that has happened and nothing is left; any other failure counts as a
// writer with nothing waiting, so the bound holds.
// The look comes before the count of what the reader took: a read that
// the reader has finished but not yet counted holds one chunk at most,
// beyond what was waiting.
PipeView look_into_pipe_of(const PipeReader& reader) {
  PipeView view;
  DWORD waiting = 0;
  if (PeekNamedPipe(reader.pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
    view.writer_remains = true;
    view.waiting = waiting;
  } else {
    view.writer_remains = GetLastError() != ERROR_BROKEN_PIPE;
  }
  view.taken = reader.taken;
  view.uncounted = kReadChunk;
  return view;
}

std::wstring wide(std::string_view utf8) {
  const std::u16string utf16 = utf16_from_wtf8(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

// A pipe whose write end, for synchronous I/O as a program expects of its
// standard streams, the child inherits, and whose read end, for overlapped
// reads, stays ours. CreatePipe gives only synchronous ends, so this is a
// named pipe of one instance, with a name of this process's own and no
// remote client; a name that another process has taken, or an instance
// that another client reached first, gives way to the next name. Gives
// ERROR_SUCCESS or the system's error number.
DWORD make_pipe(ScopedHandle& read_end, ScopedHandle& write_end) {
  static std::atomic<unsigned long> serial{0};
  for (int tries = 0;; ++tries) {
    const std::wstring name = L"\\\\.\\pipe\\quenfold-silence-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    const HANDLE server =
        CreateNamedPipeW(name.c_str(),
                         PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                             FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                             PIPE_REJECT_REMOTE_CLIENTS,
                         1, 0, kPipeBuffer, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED && tries + 1 < kPipeNameTries)
        continue;
      return error;
    }
    *read_end.out() = server;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE client =
        CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      read_end.reset();
      if (error == ERROR_PIPE_BUSY && tries + 1 < kPipeNameTries)
        continue;
      return error;
    }
    *write_end.out() = client;
    return ERROR_SUCCESS;
  }
}

// Before Windows 8 console handles are pseudo handles that an
// inherited-handle list refuses; the console passes them on by itself.
bool is_console_pseudo_handle(HANDLE handle) {
  return (reinterpret_cast<ULONG_PTR>(handle) & 3) == 3 &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

// Stops a reader that may still wait on a pipe that some other process
// holds open: flags it, then cancels its read until it has ended. What a
// read had already taken from the pipe the reader keeps.
void stop_reader(PipeReader& reader, HANDLE thread) {
  reader.stop = true;
  while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
    CancelIoEx(reader.pipe, nullptr);
    WaitForSingleObject(thread, kCancelRepeatMilliseconds);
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
HANDLE job_killing_on_close(HANDLE process) {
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

// A running child: the process in its job, the read ends of its pipes with
// a reader each, and how far its end is.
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
  PipeReader& reader(int pipe) { return pipe == 0 ? out_reader : err_reader; }
  HANDLE reader_thread(int pipe) const {
    return (pipe == 0 ? out_thread : err_thread).get();
  }

  ScopedHandle out_read, err_read;
  ScopedHandle out_io, err_io;  // the readers' events, which they outlive
  ScopedHandle process;
  // Declared after `process`, so it is closed first, ending whatever the
  // child left behind in it.
  ScopedHandle job;
  PipeReader out_reader, err_reader;
  ScopedHandle out_thread, err_thread;

  bool exited = false;            // the process has ended
  DWORD failure = ERROR_SUCCESS;  // why it could not be waited for
};

// Starts the child of `argv` in its job, and its two readers, which set
// `reader_ended` when they end; the standard error reader also gives what
// it reads to `observer`, as child `place`. Gives ERROR_SUCCESS or the
// system's error number of a start that failed; the readers' own failure
// is kept in `child.failure`, the child running.
DWORD start_child(std::span<const std::string> argv, HANDLE reader_ended,
                  ObserverInTurns* observer, std::size_t place, Child& child) {
  const std::wstring application = wide(argv[0]);
  std::wstring command_line = wide(join_windows_command_line(argv));

  ScopedHandle out_write, err_write;
  DWORD pipe_error = make_pipe(child.out_read, out_write);
  if (pipe_error == ERROR_SUCCESS)
    pipe_error = make_pipe(child.err_read, err_write);
  if (pipe_error != ERROR_SUCCESS)
    return pipe_error;
  *child.out_io.out() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  *child.err_io.out() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (child.out_io.get() == nullptr || child.err_io.get() == nullptr)
    return GetLastError();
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
  *child.job.out() = job_killing_on_close(child.process.get());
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
  child.out_reader.io_event = child.out_io.get();
  child.err_reader.io_event = child.err_io.get();
  child.err_reader.observer = observer;
  child.err_reader.child = place;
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

bool is_transient(DWORD error) {
  switch (error) {
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
  case ERROR_NO_SYSTEM_RESOURCES:
  case ERROR_NOT_ENOUGH_QUOTA:
  // Wine's CreateProcessW fails now and then under load with an internal
  // error that the next try does not give.
  case ERROR_INTERNAL_ERROR:
    return true;
  default:
    return false;
  }
}

// The children of one call of run_children, for the scheduler. Each
// reader sets `reader_ended` when it ends.
class WindowsChildren final : public ChildPlatform {
 public:
  WindowsChildren(std::span<const std::vector<std::string>> argvs,
                  const ChildErrorObserver& observe_error, HANDLE reader_ended)
      : argvs_(argvs),
        observer_{observe_error, {}},
        reader_ended_(reader_ended),
        children_(argvs.size()) {}

  std::optional<StartFailure> start(std::size_t i) override {
    auto child = std::make_unique<Child>();
    const DWORD error =
        start_child(argvs_[i], reader_ended_,
                    observer_.observe ? &observer_ : nullptr, i, *child);
    if (error != ERROR_SUCCESS) {
      return StartFailure{system_error_text(static_cast<int>(error)),
                          is_transient(error)};
    }
    children_[i] = std::move(child);
    return std::nullopt;
  }
  // A child whose readers could not start is ended as one whose wait
  // failed: without them it could block on a full pipe.
  ChildState state(std::size_t i) override {
    Child& child = *children_[i];
    if (!child.exited &&
        WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
      child.exited = true;
    }
    if (child.failure != ERROR_SUCCESS)
      return ChildState::kWaitFailed;
    return child.exited ? ChildState::kEnded : ChildState::kRunning;
  }
  bool pipe_open(std::size_t i, int pipe) override {
    return !children_[i]->reader(pipe).ended;
  }
  PipeView look_into_pipe(std::size_t i, int pipe) override {
    return look_into_pipe_of(children_[i]->reader(pipe));
  }
  void give_up_pipe(std::size_t i, int pipe) override {
    Child& child = *children_[i];
    stop_reader(child.reader(pipe), child.reader_thread(pipe));
  }
  void end(std::size_t i) override { children_[i]->end_now(); }
  ChildRun collect(std::size_t i) override;
  std::optional<std::string> wait_for_news(
      std::optional<SchedulerClock::time_point> until, bool stopping) override;
  void pause(SchedulerClock::duration length) override {
    const DWORD pause = milliseconds_until(SchedulerClock::now() + length);
    const HANDLE interrupted = interrupt_event();
    if (interrupted != nullptr)
      WaitForSingleObject(interrupted, pause);
    else
      Sleep(pause);
  }

 private:
  // The wait's timeout for `until`, rounded up, so that a wait never ends
  // before it.
  static DWORD milliseconds_until(SchedulerClock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - SchedulerClock::now());
    return static_cast<DWORD>(
        std::clamp<std::int64_t>(left.count(), 0, std::int64_t{INFINITE} - 1));
  }

  const std::span<const std::vector<std::string>> argvs_;
  ObserverInTurns observer_;
  const HANDLE reader_ended_;
  // By place in the list. Declared after the observer, which the readers
  // use until each child has gone.
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<HANDLE> waits_;
};

ChildRun WindowsChildren::collect(std::size_t i) {
  Child& child = *children_[i];
  // Something the child started may still hold a pipe open.
  child.stop_readers();
  ChildRun run;
  run.out = std::move(child.out_reader.bytes);
  run.err = std::move(child.err_reader.bytes);
  DWORD exit_code = 0;
  if (GetExitCodeProcess(child.process.get(), &exit_code))
    run.exit_status = static_cast<std::int64_t>(exit_code);
  if (child.failure != ERROR_SUCCESS)
    run.wait_error = system_error_text(static_cast<int>(child.failure));
  children_[i].reset();
  return run;
}

// One WaitForMultipleObjects on the readers' event, the break's (until the
// stop, after which it would wake the wait for good) and every child not
// yet ended.
std::optional<std::string> WindowsChildren::wait_for_news(
    std::optional<SchedulerClock::time_point> until, bool stopping) {
  waits_.assign(1, reader_ended_);
  const HANDLE interrupted = interrupt_event();
  if (interrupted != nullptr && !stopping)
    waits_.push_back(interrupted);
  for (const std::unique_ptr<Child>& child : children_) {
    if (child && !child->exited)
      waits_.push_back(child->process.get());
  }
  const DWORD timeout = until ? milliseconds_until(*until) : INFINITE;
  if (WaitForMultipleObjects(static_cast<DWORD>(waits_.size()), waits_.data(),
                             FALSE, timeout) != WAIT_FAILED) {
    return std::nullopt;
  }
  return system_error_text(static_cast<int>(GetLastError()));
}

}  // namespace

void run_checked_children(std::span<const std::vector<std::string>> argvs,
                          const ChildErrorObserver& observe_error,
                          std::size_t at_once, std::span<ChildRun> runs) {
  const ScopedHandle reader_ended(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (reader_ended.get() == nullptr) {
    const DWORD error = GetLastError();
    for (ChildRun& run : runs)
      run.outcome = ChildOutcome::kInterrupted;
    if (!runs.empty()) {
      runs[0].outcome = ChildOutcome::kNotStarted;
      runs[0].start_error = system_error_text(static_cast<int>(error));
    }
    return;
  }
  WindowsChildren children(argvs, observe_error, reader_ended.get());
  schedule_children(children, at_once, runs);
}

int usable_processors() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

}  // namespace qs
