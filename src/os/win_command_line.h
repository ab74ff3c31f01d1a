// The Windows command line of a child: the words joined so that the
// Microsoft C runtime splits them back into the same words, as plain string
// code. The Windows sources turn the line into UTF-16 with base/utf16.h.
#ifndef QS_OS_WIN_COMMAND_LINE_H_
#define QS_OS_WIN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <string_view>

#include "base/utf16.h"  // the line goes to the system as UTF-16

namespace qs {

// Each word quoted when it is empty or holds a blank, tab or quote; quotes
// and the backslashes before them (and before the closing quote) escaped.
[[nodiscard]] std::string join_windows_command_line(
    std::span<const std::string> words);

}  // namespace qs

#endif  // QS_OS_WIN_COMMAND_LINE_H_
