// clang-format off
#include "os/interrupt.h"

#include <windows.h>
// clang-format on

#include "os/interrupt_win.h"

#include <atomic>

#include "base/error.h"

// The console calls the handler on a thread of its own. It records the
// break, signals the event that the child wait waits on, and tells the
// console the break is handled, so the run can end with its document. A
// host that started us with Ctrl+C disabled (a new process group, or
// SetConsoleCtrlHandler(NULL, TRUE) inherited) keeps it disabled: the
// console then sends us no CTRL_C_EVENT at all.

namespace qs {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<HANDLE> g_event{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing, logoff, shutdown: the system's default
  }
  record_interrupt();
  return TRUE;
}

}  // namespace

void record_interrupt() {
  g_interrupted = true;
  if (HANDLE signal = g_event.load())
    SetEvent(signal);
}

void install_interrupt_handler() {
  if (g_event.load() == nullptr) {
    g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested() {
  return g_interrupted;
}

void throw_if_interrupted() {
  if (interrupt_requested()) {
    throw Interrupted{};
  }
}

HANDLE interrupt_event() {
  return g_event.load();
}

}  // namespace qs
