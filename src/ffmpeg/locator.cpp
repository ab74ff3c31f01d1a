#include "ffmpeg/locator.h"

#include <span>
#include <utility>

#include "os/file_system.h"

// The probes are produced one at a time and handed to a visitor, so that
// find_ffmpeg stops at the first hit: the program directory is only looked
// up once the hint has failed, and PATH only once the fixed places have.
// locator_probes runs the same sequence with a visitor that keeps them all.

namespace qs {
namespace {

// Calls `visit(probe)` for each probe in order until it returns true, and
// returns that probe. `program_dir()` and `path_env()` are called at most
// once each, and only when the search gets that far.
template <typename ProgramDir, typename PathEnv, typename Visit>
std::optional<std::string> search_probes(const std::optional<std::string>& hint,
                                         ProgramDir program_dir,
                                         PathEnv path_env, PathStyle style,
                                         Visit visit) {
  if (hint.has_value() && !hint->empty() && visit(*hint)) {
    return *hint;
  }
  for (std::string& candidate : fixed_candidates(program_dir(), style)) {
    if (visit(candidate)) {
      return std::move(candidate);
    }
  }
  static constexpr std::string_view kWindowsNames[] = {"ffmpeg.exe", "ffmpeg"};
  static constexpr std::string_view kPosixNames[] = {"ffmpeg"};
  const std::span<const std::string_view> names =
      style == PathStyle::kWindows
          ? std::span<const std::string_view>(kWindowsNames)
          : std::span<const std::string_view>(kPosixNames);
  for (const std::string& folder : split_search_path(path_env(), style)) {
    for (std::string_view name : names) {
      std::string probe = join_path(folder, name, style);
      if (visit(probe)) {
        return probe;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> fixed_candidates(std::string_view program_dir,
                                          PathStyle style) {
  if (program_dir.empty()) {
    return {};
  }
  const std::string parent_bin =
      join_path(join_path(program_dir, "..", style), "bin", style);
  return {
      join_path(join_path(program_dir, "ffmpeg", style), "ffmpeg.exe", style),
      normalize_path(join_path(parent_bin, "ffmpeg.exe", style), style),
      normalize_path(join_path(parent_bin, "ffmpeg", style), style),
      normalize_path(
          join_path(join_path(parent_bin, "win", style), "ffmpeg.exe", style),
          style),
  };
}

std::vector<std::string> locator_probes(const std::optional<std::string>& hint,
                                        std::string_view program_dir,
                                        std::string_view path_env,
                                        PathStyle style) {
  std::vector<std::string> probes;
  (void)search_probes(
      hint, [&] { return program_dir; }, [&] { return path_env; }, style,
      [&](const std::string& probe) {
        probes.push_back(probe);
        return false;
      });
  return probes;
}

std::optional<std::string> find_ffmpeg(const std::optional<std::string>& hint) {
  return search_probes(
      hint, [] { return program_directory(); }, [] { return path_variable(); },
      native_path_style(),
      [](const std::string& probe) { return is_regular_file(probe); });
}

}  // namespace qs
