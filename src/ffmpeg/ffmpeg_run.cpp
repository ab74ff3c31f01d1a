#include "ffmpeg/ffmpeg_run.h"
namespace qs {
std::string ffmpeg_input_argument(std::string_view p, PathStyle) { return std::string(p); }
std::vector<std::string> ffmpeg_arguments(const std::string&, const std::string&, const std::string&) { return {}; }
std::string silencedetect_filter(double, double) { return ""; }
std::string decode_output(std::string_view b) { return std::string(b); }
RunOutcome run_ffmpeg(const std::string&, const std::string&, const std::string&) { return {}; }
RunOutcome run_silencedetect(const std::string&, const std::string&, double, double) { return {}; }
}  // namespace qs
