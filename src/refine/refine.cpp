#include "refine/refine.h"
namespace qs {
std::vector<TimeRange> apply_padding(const std::vector<TimeRange>& s, double, double) { return s; }
std::vector<TimeRange> merge_by_gap(const std::vector<TimeRange>& s, double) { return s; }
std::vector<TimeRange> invert_to_speech(const std::vector<TimeRange>& s, std::optional<double>) { return s; }
std::vector<TimeRange> filter_short_speech(const std::vector<TimeRange>& s, double) { return s; }
std::vector<TimeRange> invert_to_silence(const std::vector<TimeRange>& s, std::optional<double>) { return s; }
std::vector<TimeRange> refine_silences(const std::vector<TimeRange>& s, double, double, double, double, std::optional<double>) { return s; }
}  // namespace qs
