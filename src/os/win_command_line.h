// The Windows command line of a child: the words joined so that the
// Microsoft C runtime splits them back into the same words, and the test for
// a program that Windows would start through cmd.exe instead. Also the
// UTF-16 conversions of the Windows sources, kept here as plain string code.
#ifndef QS_OS_WIN_COMMAND_LINE_H_
#define QS_OS_WIN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <string_view>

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

// UTF-16 as UTF-8. An unpaired surrogate keeps its three-byte form (WTF-8),
// so the text still names the same file and a writer that demands valid
// UTF-8 rejects it.
[[nodiscard]] std::string wtf8_from_utf16(std::u16string_view text);

// The reverse: UTF-8 (surrogates in their three-byte form included) as
// UTF-16; each ill-formed byte sequence becomes one U+FFFD per maximal
// subpart.
[[nodiscard]] std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace qs

#endif  // QS_OS_WIN_COMMAND_LINE_H_
