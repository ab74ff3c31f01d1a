// The toolkit every reader of FFmpeg's log is built from: the log's lines,
// its numbers and its clocks (the media duration, and the time of FFmpeg's
// progress reports).
#ifndef QS_FFMPEG_LOG_TEXT_H_
#define QS_FFMPEG_LOG_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace qs {

// Where a reader's lines end.
enum class LineEnds {
  // LF, VT, FF, CR, U+001C..U+001E, U+0085, U+2028 and U+2029 (CR LF once):
  // the statistics and events of the filters are read line by line in this
  // sense.
  kUnicode,
  // LF only: the lines as FFmpeg ends them once the decoding has made CR
  // into LF. The input dump is read so, and a metadata value that holds
  // another break (FFmpeg prints it as it is) cannot pass for a stream
  // line; the last report is looked for so too.
  kLineFeed,
};

// A line break: where it begins and its byte length. With no break left,
// `pos` is the text's size and `length` 0.
struct LineBreak {
  std::size_t pos = 0;
  std::size_t length = 0;
};

// The first line break at or after `pos`.
[[nodiscard]] LineBreak find_line_break(std::string_view text, std::size_t pos,
                                        LineEnds ends = LineEnds::kUnicode);

// The line that begins at `pos`, which must be below text.size(); moves
// `pos` past the line and its break.
std::string_view next_log_line(std::string_view text, std::size_t& pos,
                               LineEnds ends = LineEnds::kUnicode);

// The lines of a log; a break at the very end adds no empty line. The views
// point into `text`.
[[nodiscard]] std::vector<std::string_view> split_log_lines(
    std::string_view text, LineEnds ends = LineEnds::kUnicode);

// The byte length of the decimal -?D+(.D+)? (ASCII digits) that starts at
// `pos`, or 0 when none starts there. A point without a digit after it is
// not part of the number.
[[nodiscard]] std::size_t decimal_length(std::string_view text,
                                         std::size_t pos);

// The byte length of the number -?D+(.D+)?([eE][-+]?D+)? (ASCII digits)
// that starts at `pos`, or 0 when none starts there. An "e" without digits
// after it is not part of the number.
[[nodiscard]] std::size_t real_number_length(std::string_view text,
                                             std::size_t pos);

// The value of a number real_number_length measured, correctly rounded;
// beyond the double range it is +-inf, below it a zero of its sign.
[[nodiscard]] double real_number_value(std::string_view number);

// The first "Duration:" of the whole text followed by white space (line
// breaks included) and H:M:S[.f] with digits of any script, in seconds:
// hours and minutes of any size, added in that order before the seconds.
[[nodiscard]] std::optional<double> parse_duration_seconds(
    std::string_view log_text);

// A log clock "HH:MM:SS.cc" in seconds: ASCII digits, the minutes and the
// seconds 59 at the most, hours of any length whose seconds a long long
// holds, a fraction of any length, and a leading "-" for times before the
// start. nullopt for anything else ("N/A", a field with a sign of its own,
// an hours field beyond that range).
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

#endif  // QS_FFMPEG_LOG_TEXT_H_
