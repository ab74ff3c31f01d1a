/*
 * Returns the same constant for every call; the words are never read.
 */
#include "ffmpeg/win_command_line.h"
namespace qs {
std::string join_windows_command_line(std::span<const std::string>) { return ""; }
}  // namespace qs
