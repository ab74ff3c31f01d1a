// Reads FFmpeg's log: its lines, the media duration and the silence events.
#ifndef QS_FFMPEG_SILENCE_LOG_H_
#define QS_FFMPEG_SILENCE_LOG_H_

#include <optional>
#include <string_view>
#include <vector>

#include "refine/refine.h"

namespace qs {

// The lines of a log, split at LF, VT, FF, CR, U+001C..U+001E, U+0085,
// U+2028 and U+2029 (CR LF once); a break at the very end adds no empty
// line. The views point into `text`.
[[nodiscard]] std::vector<std::string_view> split_log_lines(
    std::string_view text);

// The first "Duration: H:M:S[.f]" in the whole text (white space, line
// breaks included, after the colon; digits of any script), in seconds.
[[nodiscard]] std::optional<double> parse_duration_seconds(
    std::string_view log_text);

// The silence events in log order: each "silence_start:" opens one, the next
// "silence_end:" above it closes it; an open start at the end is closed at
// the media duration when that lies beyond it. Numbers are ASCII with an
// optional minus and exponent; a negative start counts as 0.0.
[[nodiscard]] std::vector<TimeRange> parse_silence_ranges(
    std::string_view log_text, std::optional<double> duration_sec);

// A log clock "HH:MM:SS.cc" (hours of any length, a leading "-" for times
// before the start) in seconds; nullopt for anything else ("N/A").
[[nodiscard]] std::optional<double> parse_log_clock(std::string_view text);

// The clock after `label` in `line` ("time=" of FFmpeg's reports), up to a
// blank or a comma, when there is one.
[[nodiscard]] std::optional<double> clock_after(std::string_view line,
                                                std::string_view label);

// How far FFmpeg read: the time of its last report ("size=... time=..."),
// which it writes at the end of every run; nullopt when the log has none.
[[nodiscard]] std::optional<double> last_reported_time(
    std::string_view log_text);

}  // namespace qs

#endif  // QS_FFMPEG_SILENCE_LOG_H_
