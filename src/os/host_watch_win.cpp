// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "os/host_watch.h"
#include "os/interrupt_win.h"

// The parent is the process the system's snapshot names as ours; a thread
// of our own waits on its handle and records the break when it ends. A
// process id is reused once its process is gone: a "parent" that started
// after us is another process, and ours has ended already.

namespace qs {
namespace {

// 0 when the snapshot does not name one (Wine gives 0 for a program that a
// Unix process started).
DWORD parent_process_id() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return 0;
  const DWORD own = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == own) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  return parent;
}

// 0 when the system does not say.
ULONGLONG creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
    return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) |
         created.dwLowDateTime;
}

DWORD WINAPI wait_for_host(void* host) {
  if (WaitForSingleObject(static_cast<HANDLE>(host), INFINITE) ==
      WAIT_OBJECT_0) {
    record_interrupt();
  }
  return 0;
}

}  // namespace

void watch_host() {
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_PIPE)
    return;
  const DWORD parent = parent_process_id();
  if (parent == 0)
    return;
  HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                            FALSE, parent);
  if (host == nullptr) {
    // No such process any more; one we may not open (a parent of higher
    // rights) is not watched.
    if (GetLastError() == ERROR_INVALID_PARAMETER)
      record_interrupt();
    return;
  }
  const ULONGLONG host_started = creation_time(host);
  const ULONGLONG own_started = creation_time(GetCurrentProcess());
  if (host_started != 0 && own_started != 0 && host_started > own_started) {
    CloseHandle(host);
    record_interrupt();
    return;
  }
  // The thread and the handle last as long as the program.
  const HANDLE thread =
      CreateThread(nullptr, 64 * 1024, wait_for_host, host,
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    CloseHandle(host);
    return;
  }
  CloseHandle(thread);
}

}  // namespace qs
