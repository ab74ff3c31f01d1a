// Reads silencedetect's log: the silence events.
#ifndef QS_FFMPEG_SILENCE_LOG_H_
#define QS_FFMPEG_SILENCE_LOG_H_

#include <optional>
#include <string_view>
#include <vector>

#include "refine/refine.h"

namespace qs {

// The silence events in log order: each "silence_start:" opens one, the next
// "silence_end:" above it closes it; an open start at the end is closed at
// the media duration when that lies beyond it. Lines end as
// LineEnds::kUnicode has it; numbers are real_number_length's (ASCII with an
// optional minus and exponent) after white space of any kind; a negative
// start counts as 0.0.
[[nodiscard]] std::vector<TimeRange> parse_silence_ranges(
    std::string_view log_text, std::optional<double> duration_sec);

}  // namespace qs

#endif  // QS_FFMPEG_SILENCE_LOG_H_
