// The Windows command line of a child: the words joined so that the
// Microsoft C runtime splits them back into the same words.
#ifndef QS_FFMPEG_WIN_COMMAND_LINE_H_
#define QS_FFMPEG_WIN_COMMAND_LINE_H_

#include <span>
#include <string>

namespace qs {

// Each word quoted when it is empty or holds a blank, tab or quote; quotes
// and the backslashes before them (and before the closing quote) escaped.
[[nodiscard]] std::string join_windows_command_line(std::span<const std::string> words);

}  // namespace qs

#endif  // QS_FFMPEG_WIN_COMMAND_LINE_H_
