// ASCII classes and case, as the readers of protocol text need them: the
// bytes 0x00..0x7F only, whatever the locale, and never a byte beyond ASCII
// (which in UTF-8 only begins or goes on with a longer character).
#ifndef QS_BASE_ASCII_H_
#define QS_BASE_ASCII_H_

#include <cstddef>
#include <string_view>

namespace qs {

// 0..9.
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// A..Z and a..z.
constexpr bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `c` with A..Z turned into a..z; every other byte unchanged.
constexpr char to_ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `c` with a..z turned into A..Z; every other byte unchanged.
constexpr char to_ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `text` equals `word` (lower-case ASCII) with ASCII letters of
// `text` compared without regard to case.
constexpr bool equals_ignoring_ascii_case(std::string_view text,
                                          std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_ascii_lower(text[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// The position past the run of ASCII digits that starts at `pos` (`pos`
// itself when none does, text.size() at the most).
constexpr std::size_t skip_ascii_digits(std::string_view text,
                                        std::size_t pos) {
  while (pos < text.size() && is_ascii_digit(text[pos])) {
    ++pos;
  }
  return pos;
}

}  // namespace qs

#endif  // QS_BASE_ASCII_H_
