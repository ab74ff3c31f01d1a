// clang-format off
#include "os/process.h"

#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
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
// that, it runs without one. One thread per pipe reads to its end, while
// this thread waits for both readers and the child, or for the break,
// whichever comes first. A process the child leaves behind may keep the
// pipes open: one second after the child's end the readers are cancelled
// and the run goes on with what they have read.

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
  std::string bytes;
  std::atomic<bool> stop{false};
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

ChildRun not_started(std::string text) {
  ChildRun run;
  run.outcome = ChildOutcome::kNotStarted;
  run.start_error = std::move(text);
  return run;
}

ChildRun not_started(DWORD error) {
  return not_started(system_error_text(static_cast<int>(error)));
}

}  // namespace

ChildRun run_child(std::span<const std::string> argv,
                   const ErrorObserver& observe_error) {
  ChildRun run;
  if (interrupt_requested()) {
    run.outcome = ChildOutcome::kInterrupted;
    return run;
  }
  // A NUL would cut the command line or the program path short, and so
  // start something else than asked for.
  const bool has_nul = std::any_of(
      argv.begin(), argv.end(),
      [](const std::string& w) { return w.find('\0') != std::string::npos; });
  if (argv.empty() || has_nul)
    return not_started(ERROR_INVALID_PARAMETER);
  if (starts_through_command_interpreter(argv[0]))
    return not_started(batch_file_refusal(argv[0]));

  const std::wstring application = wide(argv[0]);
  std::wstring command_line = wide(join_windows_command_line(argv));

  ScopedHandle out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return not_started(GetLastError());
  }
  PROCESS_INFORMATION process_info = {};
  const DWORD start_error =
      start_process(application, command_line, out_write.get(), err_write.get(),
                    process_info);
  // Our copies of the child's ends go now, so the pipes end with the child.
  out_write.reset();
  err_write.reset();
  if (start_error != ERROR_SUCCESS)
    return not_started(start_error);

  ScopedHandle process(process_info.hProcess);
  ScopedHandle main_thread(process_info.hThread);
  // Declared after `process`, so it is closed first on every way out,
  // ending whatever the child left behind in it.
  const ScopedHandle job(contain(process.get()));
  if (ResumeThread(main_thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return not_started(error);
  }
  main_thread.reset();

  PipeReader out_reader, err_reader;
  out_reader.pipe = out_read.get();
  err_reader.pipe = err_read.get();
  err_reader.observe = &observe_error;
  ScopedHandle out_thread(
      CreateThread(nullptr, 0, read_to_end, &out_reader, 0, nullptr));
  ScopedHandle err_thread(
      CreateThread(nullptr, 0, read_to_end, &err_reader, 0, nullptr));
  // Wait for the two readers and the child, or for the break. Without its
  // readers the child could block on a full pipe, so a failure here ends it.
  // Once the child has ended, the readers get until `deadline`.
  DWORD failure = ERROR_SUCCESS;
  bool broke = false;
  if (out_thread.get() == nullptr || err_thread.get() == nullptr) {
    failure = GetLastError();
  } else {
    const HANDLE interrupted = interrupt_event();
    std::vector<HANDLE> pending = {out_thread.get(), err_thread.get(),
                                   process.get()};
    ULONGLONG deadline = 0;
    bool drained = true;
    while (!pending.empty() && !broke && failure == ERROR_SUCCESS) {
      std::vector<HANDLE> waits;
      if (interrupted != nullptr)
        waits.push_back(interrupted);
      waits.insert(waits.end(), pending.begin(), pending.end());
      DWORD timeout = INFINITE;
      if (deadline != 0) {
        const ULONGLONG now = GetTickCount64();
        timeout = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
      }
      const DWORD woke = WaitForMultipleObjects(
          static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (woke == WAIT_TIMEOUT) {
        drained = false;
        break;
      }
      if (woke >= WAIT_OBJECT_0 + waits.size()) {
        failure = GetLastError();
      } else if (waits[woke - WAIT_OBJECT_0] == interrupted) {
        broke = true;
      } else {
        const HANDLE ended = waits[woke - WAIT_OBJECT_0];
        if (ended == process.get())
          deadline = GetTickCount64() + kDrainMilliseconds;
        pending.erase(std::find(pending.begin(), pending.end(), ended));
      }
    }
    if (!drained) {
      // Something the child started still holds a pipe open.
      stop_reader(out_reader, out_thread.get());
      stop_reader(err_reader, err_thread.get());
    }
  }

  if (broke || failure != ERROR_SUCCESS) {
    if (!broke || WaitForSingleObject(process.get(), kGraceMilliseconds) !=
                      WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
    }
    if (out_thread.get() != nullptr)
      stop_reader(out_reader, out_thread.get());
    if (err_thread.get() != nullptr)
      stop_reader(err_reader, err_thread.get());
    if (broke) {
      run.outcome = ChildOutcome::kInterrupted;
      return run;
    }
    run.outcome = ChildOutcome::kWaitFailed;
    run.wait_error = system_error_text(static_cast<int>(failure));
    return run;
  }

  DWORD exit_code = 0;
  GetExitCodeProcess(process.get(), &exit_code);
  run.outcome = ChildOutcome::kExited;
  run.exit_status = static_cast<std::int64_t>(exit_code);
  run.out = std::move(out_reader.bytes);
  run.err = std::move(err_reader.bytes);
  return run;
}

// The children one after another, each through run_child: the break and
// every failure are handled there, and the first failure leaves the rest
// unstarted.
std::vector<ChildRun> run_children(
    std::span<const std::vector<std::string>> argvs,
    const ChildErrorObserver& observe_error) {
  std::vector<ChildRun> runs(argvs.size());
  bool stop = false;
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    if (stop) {
      runs[i].outcome = ChildOutcome::kInterrupted;
      continue;
    }
    ErrorObserver observe;
    if (observe_error) {
      observe = [&observe_error, i](std::string_view bytes) {
        observe_error(i, bytes);
      };
    }
    runs[i] = run_child(argvs[i], observe);
    stop = runs[i].outcome != ChildOutcome::kExited || runs[i].exit_status != 0;
  }
  return runs;
}

int usable_processors() {
  const unsigned threads = std::thread::hardware_concurrency();
  return threads == 0 ? 1 : static_cast<int>(threads);
}

}  // namespace qs
