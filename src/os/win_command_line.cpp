// Quoting follows the rules by which the Microsoft C runtime (and
// CommandLineToArgvW) split a command line: blanks and tabs separate words
// outside quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part; 2n+1 backslashes before a quote give
// n backslashes and a literal quote; backslashes before anything else are
// literal. Tested by win_command_line_test.cpp against a splitter written
// from those rules.
#include "os/win_command_line.h"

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

}  // namespace qs
