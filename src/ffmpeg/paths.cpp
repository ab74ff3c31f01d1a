/*
 * Joins paths with a slash whatever the style, returns a path unchanged from normalize_path, and
 * splits a search path into no folders.
 */
#include "ffmpeg/paths.h"
namespace qs {
PathStyle native_path_style() { return PathStyle::kPosix; }
std::string join_path(std::string_view b, std::string_view n, PathStyle) { return std::string(b) + "/" + std::string(n); }
std::string normalize_path(std::string_view p, PathStyle) { return std::string(p); }
std::vector<std::string> split_search_path(std::string_view, PathStyle) { return {}; }
}  // namespace qs
