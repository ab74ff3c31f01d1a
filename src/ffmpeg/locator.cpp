#include "ffmpeg/locator.h"
namespace qs {
std::vector<std::string> fixed_candidates(std::string_view, PathStyle) { return {}; }
std::vector<std::string> locator_probes(const std::optional<std::string>&, std::string_view, std::string_view, PathStyle) { return {}; }
std::optional<std::string> find_ffmpeg(const std::optional<std::string>&) { return std::nullopt; }
}  // namespace qs
