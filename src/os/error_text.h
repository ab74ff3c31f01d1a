// The text of a system error number, as the messages of the program give
// it: "[Errno 2] No such file or directory" for an errno on POSIX,
// "[WinError 2] The system cannot find the file specified" for a
// GetLastError() code on Windows.
#ifndef QS_OS_ERROR_TEXT_H_
#define QS_OS_ERROR_TEXT_H_

#include <string>

namespace qs {

// The number and the system's message for it, as UTF-8. On Windows `code`
// holds the DWORD's bits and is written unsigned; the message is in the
// user's language, without its closing period and line end, and
// "Unknown error" when the system has none.
[[nodiscard]] std::string system_error_text(int code);

}  // namespace qs

#endif  // QS_OS_ERROR_TEXT_H_
