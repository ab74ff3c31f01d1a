// The run sequence and its catch-all.
#ifndef QS_APP_RUN_H_
#define QS_APP_RUN_H_

#include <span>
#include <string>

namespace qs {

// One whole run for the words after the program's own name: writes the help
// text or a usage error, then exactly one document. Returns the exit status:
// 0, or 1 when even the failure document could not be written.
[[nodiscard]] int run_program(const std::string& prog,
                              std::span<const std::string> words);

}  // namespace qs

#endif  // QS_APP_RUN_H_
