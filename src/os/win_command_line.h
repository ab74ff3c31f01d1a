// The Windows command line of a child: the words joined so that the
// Microsoft C runtime splits them back into the same words, as plain string
// code, and the test for a program that Windows would start through cmd.exe
// instead. The Windows sources turn the line into UTF-16 with base/utf16.h.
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

// True for a program path that CreateProcessW would hand to cmd.exe, which
// reads the command line again by its own rules (& | < > % ^): the text
// after the last point of the file name, once trailing points and blanks
// are dropped (Windows drops them from a name), begins with "bat" or "cmd"
// in any letter case. That covers a.bat, A.CMD, a.bat., a.bat::$DATA and
// what a test of only the first four characters of the extension, as the
// start may make, takes for a batch file (a.batch).
[[nodiscard]] bool starts_through_command_interpreter(
    std::string_view program_path);

// The start error for such a program, in the form of the other start errors.
[[nodiscard]] std::string batch_file_refusal(std::string_view program_path);

}  // namespace qs

#endif  // QS_OS_WIN_COMMAND_LINE_H_
