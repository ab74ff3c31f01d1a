// Unicode as the program reads it: white space, the decimal digits of every
// script and UTF-8 code points (ASCII alone: base/ascii.h).
#ifndef QS_BASE_UNICODE_H_
#define QS_BASE_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qs {

// The 29 white-space characters: tab, LF, VT, FF, CR, U+001C..U+001F, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000.
[[nodiscard]] bool is_unicode_space(char32_t c);

// The position past the run of white space that starts at `pos`, reading
// characters as next_code_point does.
[[nodiscard]] std::size_t skip_unicode_space(std::string_view text,
                                             std::size_t pos);

// `text` without the white space at either end: the characters, read as
// next_code_point reads them, for which `is_space` holds.
[[nodiscard]] std::string_view trim_unicode_space(
    std::string_view text, bool (*is_space)(char32_t) = is_unicode_space);

// The value 0..9 of a decimal digit of any script (general category Nd), or
// -1 for every other code point.
[[nodiscard]] int nd_digit_value(char32_t c);

// What decode_utf8 found at a position.
enum class Utf8Form {
  kWellFormed,  // a character of well-formed UTF-8
  kSurrogate,   // the three-byte form of U+D800..U+DFFF (as WTF-8 has it)
  kIllFormed,   // neither
};

struct Utf8Char {
  char32_t code_point = 0xFFFD;  // the character or surrogate read
  // Bytes read: the character's or surrogate's, or for kIllFormed those of
  // the maximal subpart (the longest start of a well-formed sequence there,
  // at least one byte; U+FFFD replaces each such subpart).
  std::size_t length = 1;
  Utf8Form form = Utf8Form::kIllFormed;
  friend bool operator==(const Utf8Char&, const Utf8Char&) = default;
};

// Reads the bytes at text[pos] by the Unicode Standard's table of
// well-formed UTF-8: overlong forms, code points above U+10FFFF and cut-off
// sequences are ill formed. A surrogate's form is reported apart; in UTF-8
// its first byte alone is the maximal subpart. `pos` must be below
// text.size(); nothing past text's end is read.
[[nodiscard]] Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Reads the character at `pos` and moves `pos` past it. An ill-formed byte
// gives U+FFFD and moves one byte on; a surrogate's three-byte form is read
// as the surrogate. `pos` must be below text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends `c` in UTF-8. A surrogate gets its three-byte form, the one
// next_code_point reads back and the JSON writer refuses.
void append_utf8(std::string& out, char32_t c);

// The length of the well-formed UTF-8 character that starts at text[pos],
// or 0 when none does (a surrogate's form included).
[[nodiscard]] std::size_t utf8_length(std::string_view text, std::size_t pos);

// What a child program wrote, as text: the bytes decoded as UTF-8 with one
// U+FFFD per maximal ill-formed subpart, then CR LF and lone CR turned into
// LF.
[[nodiscard]] std::string decode_output_text(std::string_view bytes);

}  // namespace qs

#endif  // QS_BASE_UNICODE_H_
