// The command line: PROG [-h] [--payload PAYLOAD_FLAG] input_file [payload].
#ifndef QS_APP_COMMAND_LINE_H_
#define QS_APP_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qs {

struct CommandLine {
  std::string input_file;
  std::optional<std::string> payload;       // positional
  std::optional<std::string> payload_flag;  // --payload, last one wins
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// What reading the words gives: the values, or a parser exit with what it
// writes (help text for status 0; usage line and error line for status 2).
struct ParseOutcome {
  std::optional<CommandLine> args;  // set when the parsing succeeded
  int exit_status = 0;              // 0 after help, 2 after a usage error
  std::string standard_output;      // the help text
  std::string standard_error;       // usage line + "PROG: error: ..."
};

// The last path component of the first command-line word (after the last
// "/", on Windows also after the last "\\"), extension kept.
[[nodiscard]] std::string start_name(std::string_view first_word);

// The usage line(s) for PROG at an output width, ending in a line feed. One
// line while it fits in width - 2 columns, else wrapped.
[[nodiscard]] std::string usage_text(std::string_view prog, int width);

// The twelve-line help text at an output width. Only its usage line
// depends on the width.
[[nodiscard]] std::string help_text(std::string_view prog, int width);

// Reads the words after the program's own name. A usage error gives
// status 2 and the usage line and "PROG: error: MESSAGE" on standard error;
// the help option gives status 0 and the help text.
[[nodiscard]] ParseOutcome parse_command_line(
    std::span<const std::string> words, std::string_view prog, int width);

// The --payload value when it is a non-empty text, else the positional one.
[[nodiscard]] std::optional<std::string> select_payload(
    const CommandLine& args);

}  // namespace qs

#endif  // QS_APP_COMMAND_LINE_H_
