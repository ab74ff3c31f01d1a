// The file-system and environment queries the locator and the input check
// need.
#ifndef QS_OS_FILE_SYSTEM_H_
#define QS_OS_FILE_SYSTEM_H_

#include <string>

#include "base/paths.h"

namespace qs {

// The path style of the system the program was built for.
[[nodiscard]] PathStyle native_path_style();

// True exactly when `path`, after symbolic links are followed, names an
// existing regular file; false for everything else (directories, devices,
// broken links, a NUL in the path, a failed query), without a report.
[[nodiscard]] bool is_regular_file(const std::string& path);

// The absolute, lexically normal directory that holds the running
// program's own file, or "" when it cannot be found.
[[nodiscard]] std::string program_directory();

// The value of PATH ("" when absent). On Windows the name matches in any
// letter case.
[[nodiscard]] std::string path_variable();

}  // namespace qs

#endif  // QS_OS_FILE_SYSTEM_H_
