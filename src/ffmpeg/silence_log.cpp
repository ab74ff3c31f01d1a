#include "ffmpeg/silence_log.h"
namespace qs {
std::vector<std::string_view> split_log_lines(std::string_view) { return {}; }
std::optional<double> parse_duration_seconds(std::string_view) { return std::nullopt; }
std::vector<TimeRange> parse_silence_ranges(std::string_view, std::optional<double>) { return {}; }
}  // namespace qs
