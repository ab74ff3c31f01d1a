// The standard streams on Windows, written with WriteFile on the process's
// handles: the bytes go out as they are, with no C runtime text mode to add
// carriage returns and no code page conversion (the document brings its own
// CR LF), and every failure is seen where it happens.

// clang-format off
#include "os/standard_streams.h"

#include <windows.h>
// clang-format on

#include <algorithm>
#include <string>

#include "base/error.h"
#include "os/error_text.h"

namespace qs {
namespace {

// Older consoles refuse single writes much beyond 64 KiB.
constexpr std::size_t kWriteChunk = 32 * 1024;

// Writes all of `bytes` to the standard handle. Returns ERROR_SUCCESS, or
// the system's error number of the failure.
DWORD write_all(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return GetLastError();
    }
    if (written == 0) {
      Sleep(1);  // a non-blocking pipe that is full: wait until it drains
    }
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string_view standard_line_end() {
  return "\r\n";
}

void write_standard_output(std::string_view bytes) {
  const DWORD error = write_all(STD_OUTPUT_HANDLE, bytes);
  if (error != ERROR_SUCCESS)
    throw Error(system_error_text(static_cast<int>(error)));
}

void write_standard_error(std::string_view bytes) {
  (void)write_all(STD_ERROR_HANDLE, bytes);
}

int standard_output_width() {
  constexpr int kDefaultWidth = 80;
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Succeeds only when standard output is a console.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return kDefaultWidth;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : kDefaultWidth;
}

int standard_error_terminal_columns() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(error, &mode))
    return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(error, &info))
    return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

}  // namespace qs
