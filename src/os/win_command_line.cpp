// Quoting follows the rules by which the Microsoft C runtime (and
// CommandLineToArgvW) split a command line: blanks and tabs separate words
// outside quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes a quoted part; 2n+1 backslashes before a quote give
// n backslashes and a literal quote; backslashes before anything else are
// literal. Tested by win_command_line_test.cpp against a splitter written
// from those rules.
#include "os/win_command_line.h"

#include <cstdint>

#include "base/unicode.h"

namespace qs {
namespace {

bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) !=
        lower[i]) {
      return false;
    }
  }
  return true;
}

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

void append_utf16(std::u16string& out, std::uint32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
  }
}

bool is_high_surrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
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
  return equal_ignoring_ascii_case(after, "bat") ||
         equal_ignoring_ascii_case(after, "cmd");
}

std::string batch_file_refusal(std::string_view program_path) {
  return "Refusing to run a batch file through cmd.exe: '" +
         std::string(program_path) + "'";
}

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() &&
        is_low_surrogate(text[i + 1])) {
      const std::uint32_t code_point =
          0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
          (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      append_utf8(out, code_point);
      ++i;
    } else {
      append_utf8(out, unit);  // a lone surrogate too, in three bytes
    }
  }
  return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the range its second byte must lie in
    // (the ranges that keep out overlong forms and values past U+10FFFF;
    // ED admits the surrogates, as WTF-8 does).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::uint32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
      if (lead == 0xE0)
        low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < text.size()) {
      const auto byte = static_cast<unsigned char>(text[i + taken]);
      if (byte < low || byte > high)
        break;
      code_point = (code_point << 6) | (byte & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    if (taken == length) {
      append_utf16(out, code_point);
    } else {
      out += u'\uFFFD';  // the maximal subpart read so far
    }
    i += taken;
  }
  return out;
}

}  // namespace qs
