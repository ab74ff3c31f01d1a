// The program's standard streams, as byte streams.
#ifndef QS_OS_STANDARD_STREAMS_H_
#define QS_OS_STANDARD_STREAMS_H_

#include <string>
#include <string_view>

namespace qs {

// The line end of the documents, the help text and the usage lines: CR LF on
// Windows, LF elsewhere.
[[nodiscard]] std::string_view standard_line_end();

// Writes all of `bytes` to standard output (binary mode on Windows). Throws
// Error with the system's text when the stream is closed or broken.
void write_standard_output(std::string_view bytes);

// Writes to standard error; failures are ignored.
void write_standard_error(std::string_view bytes);

// The width for the help text and usage line: the terminal's columns when
// standard output is a terminal, else 80.
[[nodiscard]] int standard_output_width();

// The terminal's columns when standard error is a terminal (a console on
// Windows), else 0.
[[nodiscard]] int standard_error_terminal_columns();

}  // namespace qs

#endif  // QS_OS_STANDARD_STREAMS_H_
