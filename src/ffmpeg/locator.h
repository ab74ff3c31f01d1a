// Finds the FFmpeg program: the request's hint, four fixed places beside the
// program's own directory, then the folders of PATH.
#ifndef QS_FFMPEG_LOCATOR_H_
#define QS_FFMPEG_LOCATOR_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace qs {

// The four fixed candidates for a program directory, in order:
// DIR/ffmpeg/ffmpeg.exe, DIR/../bin/ffmpeg.exe, DIR/../bin/ffmpeg and
// DIR/../bin/win/ffmpeg.exe, the last three normalised. None when
// `program_dir` is empty (the program's own place is unknown).
[[nodiscard]] std::vector<std::string> fixed_candidates(
    std::string_view program_dir, PathStyle style);

// Every path the locator tries, in order: the hint (verbatim, when given and
// not empty), the fixed candidates, then each PATH entry joined with
// "ffmpeg.exe" and "ffmpeg" (Windows) or "ffmpeg" alone.
[[nodiscard]] std::vector<std::string> locator_probes(
    const std::optional<std::string>& hint, std::string_view program_dir,
    std::string_view path_env, PathStyle style);

// The first probe that passes the regular-file test, exactly as built, or
// nullopt. `hint` is the request's ffmpegPath when that is a text. Stops at
// the first hit; the program directory and PATH are read only when needed.
[[nodiscard]] std::optional<std::string> find_ffmpeg(
    const std::optional<std::string>& hint);

}  // namespace qs

#endif  // QS_FFMPEG_LOCATOR_H_
