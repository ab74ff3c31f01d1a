#include "base/utf16.h"

#include <cstdint>

#include "base/unicode.h"

namespace qs {
namespace {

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

// WTF-8 admits ED A0..BF as the start of a surrogate's form, so there a
// cut-off one is a single subpart of two bytes where UTF-8 sees two of one.
std::size_t wtf8_subpart(std::string_view text, std::size_t pos,
                         std::size_t utf8_subpart) {
  if (static_cast<unsigned char>(text[pos]) == 0xED && pos + 1 < text.size()) {
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (second >= 0xA0 && second <= 0xBF)
      return 2;
  }
  return utf8_subpart;
}

}  // namespace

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
    const Utf8Char c = decode_utf8(text, i);
    if (c.form == Utf8Form::kIllFormed) {
      out += u'\uFFFD';
      i += wtf8_subpart(text, i, c.length);
      continue;
    }
    append_utf16(out, c.code_point);  // a surrogate as its own unit
    i += c.length;
  }
  return out;
}

}  // namespace qs
