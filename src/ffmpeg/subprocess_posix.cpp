/*
 * Returns a value-initialized ChildRun for every call; the argument is unnamed and unread.
 */
#include "ffmpeg/subprocess.h"
namespace qs {
ChildRun run_child(std::span<const std::string>) { return {}; }
}  // namespace qs
