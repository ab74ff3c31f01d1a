#include "base/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/byte_word.h"

namespace qs {
namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// True when every byte of the word is ASCII and none is CR.
bool is_plain_ascii_word(std::uint64_t word) {
  return !any_byte_beyond_ascii(word) && !any_byte_equal(word, '\r');
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
  case U'\t':
  case U'\n':
  case U'\v':
  case U'\f':
  case U'\r':
  case 0x1C:
  case 0x1D:
  case 0x1E:
  case 0x1F:
  case U' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t skip_unicode_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_unicode_space(next_code_point(text, next)))
      break;
    pos = next;
  }
  return pos;
}

std::string_view trim_unicode_space(std::string_view text,
                                    bool (*is_space)(char32_t)) {
  // Read from the front even for the end: an ill-formed byte decodes the
  // same only in the order next_code_point reads it.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (!is_space(next_code_point(text, pos))) {
      if (first == text.size())
        first = at;
      last = pos;
    }
  }
  return first < last ? text.substr(first, last - first) : std::string_view();
}

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  // A missing byte reads as 0, which continues nothing.
  const auto byte = [&](std::size_t i) -> unsigned char {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i])
                                 : 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {.code_point = lead, .length = 1, .form = Utf8Form::kWellFormed};
  }
  // The length of the sequence and the range its second byte must lie in,
  // which keeps out overlong forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {};  // C0, C1, F5..FF or a continuation byte
  }
  const unsigned char second = byte(1);
  if (lead == 0xED && second >= 0xA0 && second <= 0xBF &&
      is_continuation(byte(2))) {
    return {.code_point = 0xD000u | ((second & 0x3Fu) << 6) | (byte(2) & 0x3Fu),
            .length = 3,
            .form = Utf8Form::kSurrogate};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < low || next > high) {
      return {.length = i};
    }
    c = (c << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {.code_point = c, .length = length, .form = Utf8Form::kWellFormed};
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const Utf8Char c = decode_utf8(text, pos);
  if (c.form == Utf8Form::kIllFormed) {
    ++pos;
    return 0xFFFD;
  }
  pos += c.length;
  return c.code_point;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf8_length(std::string_view text, std::size_t pos) {
  const Utf8Char c = decode_utf8(text, pos);
  return c.form == Utf8Form::kWellFormed ? c.length : 0;
}

// The decoder makes one pass. Runs of ASCII without CR are copied eight
// bytes at a time; a multi-byte sequence is read by decode_utf8.
std::string decode_output_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = i;
    while (run + 8 <= size) {
      if (!is_plain_ascii_word(load_word(data + run))) {
        break;
      }
      run += 8;
    }
    while (run < size && static_cast<unsigned char>(data[run]) < 0x80 &&
           data[run] != '\r') {
      ++run;
    }
    text.append(data + i, run - i);
    i = run;
    if (i == size) {
      break;
    }
    if (data[i] == '\r') {
      text.push_back('\n');
      i += (i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.form == Utf8Form::kWellFormed) {
      text.append(data + i, c.length);
      i += c.length;
    } else {
      // A surrogate's form is no UTF-8: its first byte is the subpart, and
      // the two after it are lone continuation bytes.
      text.append(kReplacement);
      i += c.form == Utf8Form::kSurrogate ? 1 : c.length;
    }
  }
  return text;
}

}  // namespace qs
