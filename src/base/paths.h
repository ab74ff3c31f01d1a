// Path joining, lexical normalisation and search-path splitting, for both
// path styles, so the Windows rules are tested on every system.
#ifndef QS_BASE_PATHS_H_
#define QS_BASE_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

namespace qs {

enum class PathStyle { kPosix, kWindows };

// `base` and `name` joined by the style's separator, unless `base` is empty
// or already ends in a separator (on Windows also a bare drive, "C:").
[[nodiscard]] std::string join_path(std::string_view base,
                                    std::string_view name, PathStyle style);

// Removes "." components and resolves ".." against the component before
// it; at a root (/, C:\, \\server\share\) a ".." is dropped. No link is
// resolved.
[[nodiscard]] std::string normalize_path(std::string_view path,
                                         PathStyle style);

// The non-empty entries of a search path, split at ":" (POSIX) or ";"
// (Windows), each verbatim.
[[nodiscard]] std::vector<std::string> split_search_path(std::string_view value,
                                                         PathStyle style);

}  // namespace qs

#endif  // QS_BASE_PATHS_H_
