// Eight bytes of text tested at once, for the scanners that pass over runs
// of plain ASCII. Each test tells whether at least one byte of the word has
// the property, exactly: a borrow from one byte never reaches a test of the
// bytes above it unless a lower byte already has the property.
#ifndef QS_BASE_BYTE_WORD_H_
#define QS_BASE_BYTE_WORD_H_

#include <cstdint>
#include <cstring>

namespace qs {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = kEachByte * 0x80;

// The eight bytes at `p` as one word; which byte lands where does not
// matter to the tests below.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// A byte of 0x80 or above: one that is not ASCII.
constexpr bool any_byte_beyond_ascii(std::uint64_t word) {
  return (word & kHighBits) != 0;
}

// A byte below `limit`, which must be at most 0x80.
constexpr bool any_byte_below(std::uint64_t word, unsigned char limit) {
  return ((word - kEachByte * limit) & ~word & kHighBits) != 0;
}

// A byte equal to `value`.
constexpr bool any_byte_equal(std::uint64_t word, unsigned char value) {
  return any_byte_below(word ^ (kEachByte * value), 1);
}

}  // namespace qs

#endif  // QS_BASE_BYTE_WORD_H_
