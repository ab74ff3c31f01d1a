// Quoting follows the rules by which the Microsoft C runtime (and
// CommandLineToArgvW) split a command line: blanks and tabs separate words
// outside quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part; 2n+1 backslashes before a quote give
// n backslashes and a literal quote; backslashes before anything else are
// literal. Tested by win_command_line_test.cpp against a splitter written
// from those rules.
#include "os/win_command_line.h"

#include "base/ascii.h"

namespace qs {
namespace {

bool needs_quotes(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\"") != std::string_view::npos;
}

void append_word(std::string& line, std::string_view word) {
  const bool quoted = needs_quotes(word);
  if (quoted)
    line += '"';
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before the quote doubled, and one more for the quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  if (quoted) {
    // Backslashes before the closing quote would escape it; double them.
    line.append(2 * backslashes, '\\');
    line += '"';
  } else {
    line.append(backslashes, '\\');
  }
}

}  // namespace

std::string join_windows_command_line(std::span<const std::string> words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      line += ' ';
    append_word(line, words[i]);
  }
  return line;
}

bool starts_through_command_interpreter(std::string_view program_path) {
  std::string_view path = program_path;
  while (!path.empty() && (path.back() == '.' || path.back() == ' '))
    path.remove_suffix(1);
  // Only the file's own name counts: a point in a folder name is no
  // extension of the file.
  const std::size_t point = path.rfind('.');
  const std::size_t separator = path.find_last_of("\\/");
  if (point == std::string_view::npos ||
      (separator != std::string_view::npos && separator > point)) {
    return false;
  }
  const std::string_view after = path.substr(point + 1, 3);
  return equals_ignoring_ascii_case(after, "bat") ||
         equals_ignoring_ascii_case(after, "cmd");
}

std::string batch_file_refusal(std::string_view program_path) {
  return "Refusing to run a batch file through cmd.exe: '" +
         std::string(program_path) + "'";
}

}  // namespace qs
