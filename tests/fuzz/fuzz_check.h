// What the fuzz targets share: a check that stops the run on a broken
// invariant, and a strict UTF-8 test.
#ifndef QS_TESTS_FUZZ_FUZZ_CHECK_H_
#define QS_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <string_view>

// Stops the run with the failed condition on standard error, so that
// libFuzzer keeps the input as a crash.
#define QS_FUZZ_CHECK(condition)                                            \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      __builtin_trap();                                                     \
    }                                                                       \
  } while (false)

namespace qs::fuzz {

// The length of the well-formed UTF-8 character at text[pos], or 0 when
// none starts there (overlong forms, surrogates and values above U+10FFFF
// are not well formed). With `surrogates`, the three-byte form of a
// surrogate counts as well formed.
inline std::size_t utf8_length_at(std::string_view text, std::size_t pos,
                                  bool surrogates = false) {
  const auto at = [&](std::size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i])
                                 : 0x100;  // past the end: fits no range
  };
  const unsigned b0 = at(0);
  const auto in = [](unsigned b, unsigned low, unsigned high) {
    return b >= low && b <= high;
  };
  if (b0 < 0x80) {
    return 1;
  }
  if (in(b0, 0xC2, 0xDF)) {
    return in(at(1), 0x80, 0xBF) ? 2 : 0;
  }
  if (in(b0, 0xE0, 0xEF)) {
    unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned high = b0 == 0xED && !surrogates ? 0x9F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(at(1), low, high) && in(at(2), 0x80, 0xBF) &&
                   in(at(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// Whether the whole text is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view text, bool surrogates = false) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_length_at(text, pos, surrogates);
    if (length == 0) {
      return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace qs::fuzz

#endif  // QS_TESTS_FUZZ_FUZZ_CHECK_H_
