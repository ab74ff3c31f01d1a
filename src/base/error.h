// The failures that end a run early. Each is caught once, by the catch-all
// of the run sequence, and turned into a failure document.
#ifndef QS_BASE_ERROR_H_
#define QS_BASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace qs {

// An unexpected condition with the text the failure document carries: a
// child that cannot start, a document that cannot be encoded or written, an
// integer too large for a double.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The user's break (SIGINT, or Ctrl+C / Ctrl+Break on Windows). Deliberately
// not derived from Error or std::exception, so that a stage that catches its
// own errors lets it pass.
struct Interrupted {};

// The command-line parser ends the parsing: status 0 after the help text,
// 2 after a usage error. Not an Error, for the same reason as Interrupted.
struct ParserExit {
  int status = 0;
};

}  // namespace qs

#endif  // QS_BASE_ERROR_H_
