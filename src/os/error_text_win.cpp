// clang-format off
#include "os/error_text.h"

#include <windows.h>
// clang-format on

#include <string>

namespace qs {

std::string system_error_text(int code) {
  // A code of -1 becomes 4294967295 here.
  const auto error = static_cast<DWORD>(code);
  std::string text = "[WinError " + std::to_string(error) + "]";
  wchar_t* message = nullptr;
  // The system allocates the buffer and stores its address in message, hence the cast; inserts
  // such as %1 stay unexpanded, as no arguments are given.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr)
    return text + " Unknown error";
  // "Denied.\r\n" has length 9 and leaves end at 6.
  DWORD end = length;
  while (end > 0 && (message[end - 1] == L'\r' || message[end - 1] == L'\n' ||
                     message[end - 1] == L' ' || message[end - 1] == L'.')) {
    --end;
  }
  // This call only measures; the explicit length keeps a terminating NUL out of the count.
  const int size = WideCharToMultiByte(
      CP_UTF8, 0, message, static_cast<int>(end), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(end), utf8.data(),
                        size, nullptr, nullptr);
  }
  LocalFree(message);
  // A message trimmed to nothing, or one that failed to convert, leaves the bracketed number
  // alone.
  return utf8.empty() ? text : text + " " + utf8;
}

}  // namespace qs
