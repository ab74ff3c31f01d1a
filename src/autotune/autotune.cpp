#include "autotune/autotune.h"
namespace qs {
std::optional<double> parse_db_token(std::optional<std::string_view>) { return std::nullopt; }
LoudnessStats parse_loudness_log(std::string_view) { return {}; }
LoudnessStats analyze_loudness(const std::string&, const std::string&) { return {}; }
AutoParams calculate_auto_params(const LoudnessStats&) { return {}; }
AutoTuneResult run_auto_tune(const std::string&, const std::string&, DetectionSettings&) { return {}; }
}  // namespace qs
