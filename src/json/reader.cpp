// Tested by json_reader_test.cpp.
//
// The reading proper is one pass over the text with an explicit stack of
// open arrays and objects, so that no input, however deeply nested, can
// exhaust the machine stack: opening container number kMaxJsonDepth + 1
// ends the reading at once. Every value is built where it ends up: an array
// gets a new last element, a member's value goes into its member, and an
// open container stays in the place its parent gave it while its own
// values are read, since the parent gets nothing new before it closes.
//
// A quick pass before it counts the values of every container, 64 bytes at
// a time, so that each gets its full size at once. A payload of millions of
// small values is bound by memory, and growing its arrays step by step
// would touch about twice as much of it.
//
// The common values take short paths: a string without escapes or non-ASCII
// bytes is found eight bytes at a time and copied once, an integer is copied
// as written, and a real of at most 19 digits whose decimal exponent lies
// within the powers of ten that a double holds exactly is one
// multiplication or division, which rounds as the full conversion does.
//
// Repeated member names are resolved when the name is read, so the value
// goes straight into the member that keeps it. A small object is searched
// member by member; from kIndexedMembers members on, the frame keeps an
// open-addressing table of member positions keyed by name, so that a large
// object stays linear overall.
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "base/unicode.h"
#include "json/value.h"

namespace qs {
namespace {

// The longest integer the reader accepts, in digits (the sign not counted).
constexpr std::size_t kMaxIntegerDigits = 4300;

// From this many members on, an object looks its names up in a table.
constexpr std::size_t kIndexedMembers = 16;

// Positions of the members of one object, by name: an open-addressing table
// of member indices, each with 32 bits of its name's hash, so that a probe
// looks at a member's name only when those bits match. Holds indices only,
// so the members may move (as the object grows) without the table noticing.
class MemberIndex {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  bool empty() const { return slots_.empty(); }
  void clear() { slots_.clear(); }

  // Adds every member of `members`, whose names must be unique, with room
  // for `expected` members in all.
  void build(const JsonObject& members, std::size_t expected) {
    rebuild(members, members.size(), std::max(members.size(), expected));
  }

  // The position of the member that has the name of the last member of
  // `members`, which is new, among the others; or kNone when there is none,
  // and then the last member is added.
  std::size_t find_or_add_last(const JsonObject& members) {
    const std::size_t last = members.size() - 1;
    // Kept at most half full, so that probing stays short.
    if (2 * members.size() > slots_.size())
      rebuild(members, last, 2 * members.size());
    const std::string& name = members[last].name;
    const std::size_t hash = hash_of(name);
    const std::uint64_t tag = tag_of(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == kEmpty) {
        slots_[s] = tag | last;
        return kNone;
      }
      const std::size_t at = slot & kIndexBits;
      if ((slot & ~kIndexBits) == tag && members[at].name == name)
        return at;
    }
  }

 private:
  static constexpr std::uint64_t kIndexBits = 0xFFFFFFFF;
  // No member has the index 2^32 - 1 with a table that fits the memory.
  static constexpr std::uint64_t kEmpty =
      std::numeric_limits<std::uint64_t>::max();

  static std::size_t hash_of(std::string_view name) {
    return std::hash<std::string_view>{}(name);
  }

  // Bits of the hash that the slot's position does not use, for a table of
  // fewer than 2^32 slots.
  static std::uint64_t tag_of(std::size_t hash) {
    return (static_cast<std::uint64_t>(hash) >> 32) << 32;
  }

  // A table with room for `room` members, holding the first `count`.
  void rebuild(const JsonObject& members, std::size_t count, std::size_t room) {
    std::size_t capacity = 32;
    while (capacity < 2 * room)
      capacity *= 2;
    slots_.assign(capacity, kEmpty);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t hash = hash_of(members[i].name);
      std::size_t s = hash & mask;
      while (slots_[s] != kEmpty)
        s = (s + 1) & mask;
      slots_[s] = tag_of(hash) | i;
    }
  }

  std::vector<std::uint64_t> slots_;
};

// An array or object that is still open. It lives in the place its parent
// (or the root) gave it; exactly one of `array` and `object` is set.
struct Frame {
  JsonArray* array = nullptr;
  JsonObject* object = nullptr;
  std::size_t target = 0;    // the member whose value is being read
  std::size_t expected = 0;  // the number of members, as counted beforehand
  MemberIndex index;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Eight bytes at a time: for each byte of a word, its top bit set when the
// byte has the property asked for. Only the lowest flagged byte is exact
// (a borrow may flag bytes above it), which is all the scans below need.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;

constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned char n) {
  return (word - kOnes * n) & ~word & kHighs;
}

constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  return bytes_below(word ^ (kOnes * c), 1);
}

std::uint64_t load_word(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first byte in [p, end) that `flagged` flags in its word, found a word
// at a time, and the bytes from there on (a word's worth at most) one at a
// time with `stops`; end when there is none.
template <typename Flagged>
const char* find_first(const char* p, const char* end, Flagged flagged,
                       const std::array<bool, 256>& stops) {
  while (end - p >= 8) {
    const std::uint64_t flags = flagged(load_word(p));
    if (flags != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return p + std::countr_zero(flags) / 8;
      break;
    }
    p += 8;
  }
  while (p < end && !stops[static_cast<unsigned char>(*p)])
    ++p;
  return p;
}

// Bytes that end a run of plain string text: the quote, the backslash,
// control characters and the start of a multi-byte character.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 256; ++c)
    stops[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return stops;
}();

const char* find_string_stop(const char* p, const char* end) {
  return find_first(
      p, end,
      [](std::uint64_t w) {
        return (w & kHighs) | bytes_below(w, 0x20) | bytes_equal(w, '"') |
               bytes_equal(w, '\\');
      },
      kStringStops);
}

// Bytes that end a run of digits.
constexpr std::array<bool, 256> kNonDigits = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 256; ++c)
    stops[c] = c < '0' || c > '9';
  return stops;
}();

// The bytes of one 64-byte block of text that the counting pass looks at,
// one bit per byte, the first byte in the lowest bit: those that delimit
// strings, and those that matter outside them.
struct StringBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
};

struct StructureBytes {
  std::uint64_t commas = 0;
  std::uint64_t opens = 0;   // [ and {
  std::uint64_t closes = 0;  // ] and }
};

constexpr std::size_t kBlockSize = 64;

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time.
std::uint64_t block_bytes_equal(const char* block, __m128i c,
                                __m128i fold = _mm_setzero_si128()) {
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part)),
        fold);
    const auto found =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
    bits |= static_cast<std::uint64_t>(found) << (16 * part);
  }
  return bits;
}

StringBytes classify_strings(const char* block) {
  return {.quotes = block_bytes_equal(block, _mm_set1_epi8('"')),
          .backslashes = block_bytes_equal(block, _mm_set1_epi8('\\'))};
}

// '[' and '{', and ']' and '}', differ only in the bit 0x20, which no other
// byte sets to give them.
StructureBytes classify_structure(const char* block) {
  const __m128i bit_20 = _mm_set1_epi8(0x20);
  return {.commas = block_bytes_equal(block, _mm_set1_epi8(',')),
          .opens = block_bytes_equal(block, _mm_set1_epi8('{'), bit_20),
          .closes = block_bytes_equal(block, _mm_set1_epi8('}'), bit_20)};
}
#else
// A byte at a time.
StringBytes classify_strings(const char* block) {
  StringBytes bytes;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (block[i] == '"')
      bytes.quotes |= bit;
    if (block[i] == '\\')
      bytes.backslashes |= bit;
  }
  return bytes;
}

StructureBytes classify_structure(const char* block) {
  StructureBytes bytes;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
    case ',':
      bytes.commas |= bit;
      break;
    case '[':
    case '{':
      bytes.opens |= bit;
      break;
    case ']':
    case '}':
      bytes.closes |= bit;
      break;
    default:
      break;
    }
  }
  return bytes;
}
#endif

// The number of bits set. Without a population-count instruction in the
// target, std::popcount is a library call, and here it runs for every
// bracket.
int count_bits(std::uint64_t bits) {
#if defined(__POPCNT__)
  return std::popcount(bits);
#else
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
#endif
}

// Bit i set when bit i or an odd number of the bits below it are set.
std::uint64_t prefix_xor(std::uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// The bytes of a block that a backslash escapes. `carry` says whether the
// byte before the block was a backslash that escapes the first byte, and
// says on return whether the last byte of the block escapes the next one.
std::uint64_t escaped_bytes(std::uint64_t backslashes, bool& carry) {
  std::uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslashes &= ~std::uint64_t{1};
  }
  carry = false;
  while (backslashes != 0) {
    const int i = std::countr_zero(backslashes);
    if (i == 63) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{2} << i;
    backslashes &= ~(std::uint64_t{3} << i);
  }
  return escaped;
}

// Whether the last byte of a block escapes the next one, as escaped_bytes
// says, for a block whose own escaped bytes do not matter: a backslash at
// the end of an odd run of them, or of a block made only of backslashes
// when the byte before the block escapes the first one.
bool escape_after(std::uint64_t backslashes, bool carry) {
  const int run = std::countl_one(backslashes);
  return run == 64 ? carry : run % 2 == 1;
}

// How many values each array and members each object holds, in the order
// of their opening brackets, so that each container gets its full size at
// once instead of growing. Only a hint: it looks at brackets, commas and
// quotes without checking the grammar, and the reading proper finds every
// fault. The text is looked at 64 bytes at a time, as bit masks: the quotes
// that no backslash escapes delimit the strings, and outside them each
// bracket is handled in turn and the commas between two of them are
// counted at once. A container holds one value more than it has commas,
// unless a closing bracket follows its opening one; and no more than half
// its length, so that a text made of commas gets no large sizes.
std::vector<std::uint32_t> count_values(std::string_view text) {
  struct Open {
    std::size_t index;        // of its count
    std::size_t position;     // of its opening bracket
    std::uint32_t outer = 0;  // the count of the container around it so far
  };
  std::vector<std::uint32_t> counts;
  std::vector<Open> open;
  std::uint32_t count = 0;  // of the innermost open container
  // Sets the final count of the innermost open container, ended at `end`.
  const auto close = [&](std::size_t end) {
    const Open& inner = open.back();
    counts[inner.index] = static_cast<std::uint32_t>(
        std::min<std::size_t>(count, (end - inner.position) / 2));
    count = inner.outer;
    open.pop_back();
  };
  // Whether a value follows the opening bracket at `position`.
  const auto has_values = [&](std::size_t position) {
    std::size_t i = position + 1;
    while (i < text.size() && is_space(text[i]))
      ++i;
    return i < text.size() && text[i] != ']' && text[i] != '}';
  };

  bool escape_carry = false;
  std::uint64_t in_string_carry = 0;  // all ones inside a string
  std::array<char, kBlockSize> last_block{};
  for (std::size_t start = 0; start < text.size(); start += kBlockSize) {
    const char* block = text.data() + start;
    if (text.size() - start < kBlockSize) {
      // The rest of the text, and white space.
      last_block.fill(' ');
      std::memcpy(last_block.data(), block, text.size() - start);
      block = last_block.data();
    }
    const StringBytes strings = classify_strings(block);
    std::uint64_t quotes = strings.quotes;
    if (quotes == 0) {
      escape_carry = escape_after(strings.backslashes, escape_carry);
      if (in_string_carry != 0)
        continue;  // all of it inside one string
    } else if (strings.backslashes != 0 || escape_carry) {
      quotes &= ~escaped_bytes(strings.backslashes, escape_carry);
    }
    // Set from an opening quote up to the byte before its closing one.
    const std::uint64_t in_string = prefix_xor(quotes) ^ in_string_carry;
    in_string_carry = (in_string >> 63) != 0 ? ~std::uint64_t{0} : 0;
    const StructureBytes bytes = classify_structure(block);
    std::uint64_t commas = bytes.commas & ~in_string;
    std::uint64_t brackets = (bytes.opens | bytes.closes) & ~in_string;
    while (brackets != 0) {
      const int i = std::countr_zero(brackets);
      const std::uint64_t before = commas & ((std::uint64_t{1} << i) - 1);
      if (before != 0) {
        count += static_cast<std::uint32_t>(count_bits(before));
        commas ^= before;
      }
      const std::size_t position = start + static_cast<std::size_t>(i);
      if ((bytes.opens >> i & 1) != 0) {
        if (open.size() >= kMaxJsonDepth) {
          // The reading stops here too.
          while (!open.empty())
            close(position);
          return counts;
        }
        open.push_back({counts.size(), position, count});
        counts.push_back(0);
        count = has_values(position) ? 1 : 0;
      } else if (!open.empty()) {
        close(position);
      }
      brackets &= brackets - 1;
    }
    if (commas != 0)
      count += static_cast<std::uint32_t>(count_bits(commas));
  }
  while (!open.empty())
    close(text.size());
  return counts;
}

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number as written, checked against the grammar: the digits before the
// point, after it (none without a fraction) and of the exponent (none
// without one).
struct NumberText {
  bool negative = false;
  const char* int_first = nullptr;
  const char* int_last = nullptr;
  const char* fraction_first = nullptr;
  const char* fraction_last = nullptr;
  bool exponent_negative = false;
  const char* exponent_first = nullptr;
  const char* exponent_last = nullptr;
};

// The real `number`, when its digits as one integer are at most 2^53 and
// its decimal exponent lies within kExactPowersOfTen. Both factors are then
// exact doubles, and the one multiplication or division rounds to the
// nearest double, as the full conversion would. False for every other real.
bool read_exact_real(const NumberText& number, double& x) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  const std::ptrdiff_t fraction_digits =
      number.fraction_last - number.fraction_first;
  if ((number.int_last - number.int_first) + fraction_digits > 19 ||
      number.exponent_last - number.exponent_first > 4)
    return false;
  std::uint64_t mantissa = 0;
  for (const char* p = number.int_first; p < number.int_last; ++p)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  for (const char* p = number.fraction_first; p < number.fraction_last; ++p)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  std::ptrdiff_t exponent = 0;
  for (const char* p = number.exponent_first; p < number.exponent_last; ++p)
    exponent = exponent * 10 + (*p - '0');
  if (number.exponent_negative)
    exponent = -exponent;
  exponent -= fraction_digits;
  constexpr auto kLargest =
      static_cast<std::ptrdiff_t>(kExactPowersOfTen.size()) - 1;
  if (mantissa > (std::uint64_t{1} << 53) || exponent < -kLargest ||
      exponent > kLargest)
    return false;
  const auto value = static_cast<double>(mantissa);
  const double power = kExactPowersOfTen[static_cast<std::size_t>(
      exponent < 0 ? -exponent : exponent)];
  x = exponent < 0 ? value / power : value * power;
  if (number.negative)
    x = -x;
  return true;
#else
  // Excess precision would round twice.
  (void)number;
  (void)x;
  return false;
#endif
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        counts_(count_values(text)) {
    frames_.reserve(16);
  }

  std::optional<JsonValue> read() {
    std::optional<JsonValue> root;
    const char* p = skip_space(begin_);
    Step step = read_value(
        p, [&root](auto&& value) -> auto& {
          return stored(root.emplace(std::forward<decltype(value)>(value)),
                        value);
        });
    // Each open container reads its values until it closes or opens another
    // one; a container that closes hands the reading back to its parent,
    // just after the value it was.
    bool after_value = false;
    while (step != Step::kFailed && depth_ > 0) {
      Frame& top = frames_[depth_ - 1];
      step = top.array != nullptr ? read_array(p, *top.array, after_value)
                                  : read_object(p, top, after_value);
      after_value = step == Step::kComplete;
      if (after_value)
        --depth_;
    }
    if (step == Step::kFailed || skip_space(p) != end_)
      return std::nullopt;
    return root;
  }

 private:
  enum class Step {
    kFailed,
    kComplete,  // a value, or a container that closed
    kOpened,    // a container was opened and has values to come
  };

  // The JsonValue alternative that `holder` was just made from `value`.
  template <typename T>
  static std::decay_t<T>& stored(JsonValue& holder, T&& /*value*/) {
    return *std::get_if<std::decay_t<T>>(&holder.data);
  }

  const char* skip_space(const char* p) const {
    while (p < end_ && static_cast<unsigned char>(*p) <= ' ' && is_space(*p))
      ++p;
    return p;
  }

  // The byte at `p`, or NUL at the end of the text. A NUL inside the text is
  // invalid wherever this is used, so the two never need telling apart.
  char at(const char* p) const { return p < end_ ? *p : '\0'; }

  bool consume_word(const char*& p, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - p) < word.size() ||
        std::memcmp(p, word.data(), word.size()) != 0)
      return false;
    p += word.size();
    return true;
  }

  // The values of an open array, from its first one, or from the comma or
  // closing bracket after a value when `after_value`.
  Step read_array(const char*& p, JsonArray& array, bool after_value) {
    const auto add = [&array](auto&& value) -> auto& {
      return stored(array.emplace_back(std::forward<decltype(value)>(value)),
                    value);
    };
    for (;;) {
      if (!after_value) {
        const Step step = read_value(p, add);
        if (step != Step::kComplete)
          return step;
      }
      after_value = false;
      p = skip_space(p);
      const char next = at(p);
      if (next != ',') {
        if (next != ']')
          return Step::kFailed;
        ++p;
        return Step::kComplete;
      }
      p = skip_space(p + 1);
    }
  }

  // The members of an open object, from its first one, or from the comma or
  // closing brace after a value when `after_value`. A member's value goes
  // into the member that the name gave.
  Step read_object(const char*& p, Frame& frame, bool after_value) {
    JsonObject& object = *frame.object;
    for (;;) {
      if (!after_value) {
        if (!read_member_name(p, frame))
          return Step::kFailed;
        JsonValue& holder = object[frame.target].value;
        const Step step = read_value(
            p, [&holder](auto&& value) -> auto& {
              return holder.data
                  .template emplace<std::decay_t<decltype(value)>>(
                      std::forward<decltype(value)>(value));
            });
        if (step != Step::kComplete)
          return step;
      }
      after_value = false;
      p = skip_space(p);
      const char next = at(p);
      if (next != ',') {
        if (next != '}')
          return Step::kFailed;
        ++p;
        return Step::kComplete;
      }
      p = skip_space(p + 1);
    }
  }

  // Reads the value at `p` and hands it to `put`, which stores it and gives
  // back the stored alternative. An array or object with values to come is
  // stored empty and becomes the innermost open container.
  template <typename Put>
  Step read_value(const char*& p, Put&& put) {
    switch (at(p)) {
    case '[':
    case '{':
      return open_container(p, put);
    case '"': {
      ++p;
      const char* const stop = find_string_stop(p, end_);
      if (stop != end_ && *stop == '"') {
        put(std::string(p, stop));
        p = stop + 1;
        return Step::kComplete;
      }
      std::string text;
      if (!read_string(p, text))
        return Step::kFailed;
      put(std::move(text));
      return Step::kComplete;
    }
    case 't':
      return read_word(p, "true", true, put);
    case 'f':
      return read_word(p, "false", false, put);
    case 'n':
      return read_word(p, "null", nullptr, put);
    case 'N':
      return read_word(p, "NaN", std::numeric_limits<double>::quiet_NaN(), put);
    case 'I':
      return read_word(p, "Infinity", std::numeric_limits<double>::infinity(),
                       put);
    default:
      return read_number(p, put) ? Step::kComplete : Step::kFailed;
    }
  }

  template <typename T, typename Put>
  Step read_word(const char*& p, std::string_view word, T value, Put& put) {
    if (!consume_word(p, word))
      return Step::kFailed;
    put(std::move(value));
    return Step::kComplete;
  }

  template <typename Put>
  Step open_container(const char*& p, Put& put) {
    if (depth_ >= kMaxJsonDepth)
      return Step::kFailed;
    const bool is_object = *p == '{';
    const std::size_t expected =
        opened_ < counts_.size() ? counts_[opened_] : 0;
    ++opened_;
    p = skip_space(p + 1);
    if (at(p) == (is_object ? '}' : ']')) {
      ++p;
      if (is_object) {
        put(JsonObject());
      } else {
        put(JsonArray());
      }
      return Step::kComplete;
    }
    JsonArray* array = nullptr;
    JsonObject* object = nullptr;
    if (is_object) {
      object = &put(JsonObject());
      object->reserve(expected);
    } else {
      array = &put(JsonArray());
      array->reserve(expected);
    }
    if (depth_ == frames_.size())
      frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.array = array;
    frame.object = object;
    frame.expected = expected;
    frame.index.clear();
    return Step::kOpened;
  }

  // A member name, the white space around it and the colon. The name becomes
  // a new last member, or when the object has it already, the frame's target
  // becomes that member: a repeated name keeps its first place and takes the
  // last value.
  bool read_member_name(const char*& p, Frame& frame) {
    if (at(p) != '"')
      return false;
    ++p;
    JsonObject& object = *frame.object;
    std::string& name = object.emplace_back().name;
    if (!read_string(p, name))
      return false;
    p = skip_space(p);
    if (at(p) != ':')
      return false;
    p = skip_space(p + 1);
    const std::size_t known = object.size() - 1;  // the members before it
    std::size_t found = MemberIndex::kNone;
    if (!frame.index.empty()) {
      found = frame.index.find_or_add_last(object);
    } else {
      for (std::size_t i = 0; i < known; ++i) {
        if (object[i].name == name) {
          found = i;
          break;
        }
      }
      if (found == MemberIndex::kNone && object.size() >= kIndexedMembers)
        frame.index.build(object, frame.expected);
    }
    if (found != MemberIndex::kNone) {
      object.pop_back();
      frame.target = found;
    } else {
      frame.target = known;
    }
    return true;
  }

  // The string after its opening quote, up to and including the closing
  // one, appended to `out`.
  bool read_string(const char*& p, std::string& out) const {
    const char* run = p;  // start of the bytes not yet copied
    for (;;) {
      p = find_string_stop(p, end_);
      if (p == end_)
        return false;  // unterminated
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p - run));
        ++p;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<std::size_t>(p - run));
        if (!read_escape(p, out))
          return false;
        run = p;
      } else if (c < 0x20) {
        return false;
      } else {
        const std::size_t length = utf8_length(
            std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
        if (length == 0)
          return false;
        p += length;
      }
    }
  }

  // Four hex digits after "\u", as a code unit.
  bool read_hex4(const char*& p, std::uint32_t& unit) const {
    if (end_ - p < 4)
      return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(*p++);
      if (digit < 0)
        return false;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // One escape, from its backslash.
  bool read_escape(const char*& p, std::string& out) const {
    ++p;
    if (p >= end_)
      return false;
    const char c = *p++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    std::uint32_t unit = 0;
    if (!read_hex4(p, unit))
      return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p >= 2 && p[0] == '\\' &&
        p[1] == 'u') {
      // A high surrogate joins a low one that follows it; anything else
      // after it leaves it unpaired and is read on its own.
      const char* after_high = p + 2;
      std::uint32_t low = 0;
      if (read_hex4(after_high, low) && low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        p = after_high;
        return true;
      }
    }
    append_utf8(out, unit);
    return true;
  }

  // The first byte from `p` on that is not a digit, or end_.
  const char* skip_digits(const char* p) const {
    return find_first(
        p, end_,
        [](std::uint64_t w) {
          // Below '0', or above '9' (0x39 + 0x46 sets the top bit of 0x80).
          return bytes_below(w, '0') | (((w + kOnes * 0x46) | w) & kHighs);
        },
        kNonDigits);
  }

  template <typename Put>
  bool read_number(const char*& p_in, Put& put) const {
    const char* p = p_in;
    const char* const start = p;
    NumberText number;
    number.negative = at(p) == '-';
    if (number.negative) {
      ++p;
      if (consume_word(p, "Infinity")) {
        put(-std::numeric_limits<double>::infinity());
        p_in = p;
        return true;
      }
    }
    number.int_first = p;
    if (at(p) == '0') {
      ++p;
      if (is_digit(at(p)))
        return false;  // no leading zeros
    } else if (is_digit(at(p))) {
      p = skip_digits(p + 1);
    } else {
      return false;
    }
    number.int_last = p;
    bool is_real = false;
    if (at(p) == '.') {
      ++p;
      if (!is_digit(at(p)))
        return false;
      number.fraction_first = p;
      p = skip_digits(p + 1);
      number.fraction_last = p;
      is_real = true;
    }
    if (at(p) == 'e' || at(p) == 'E') {
      ++p;
      if (at(p) == '+' || at(p) == '-')
        number.exponent_negative = *p++ == '-';
      if (!is_digit(at(p)))
        return false;
      number.exponent_first = p;
      p = skip_digits(p + 1);
      number.exponent_last = p;
      is_real = true;
    }
    p_in = p;

    if (!is_real) {
      const auto digits =
          static_cast<std::size_t>(number.int_last - number.int_first);
      if (digits > kMaxIntegerDigits)
        return false;
      // The text as written is already canonical, but for the sign of zero,
      // which an integer does not have.
      const char* const first =
          digits == 1 && *number.int_first == '0' ? number.int_first : start;
      put(JsonInteger{std::string(first, number.int_last)});
      return true;
    }

    double x = 0.0;
    if (!read_exact_real(number, x)) {
      const std::from_chars_result result = std::from_chars(start, p, x);
      if (result.ec == std::errc::result_out_of_range) {
        x = beyond_range(number.int_first, number.int_last, p)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
        if (number.negative)
          x = -x;
      } else if (result.ec != std::errc() || result.ptr != p) {
        return false;
      }
    }
    put(std::move(x));
    return true;
  }

  // For a real whose magnitude lies outside the doubles: whether it lies
  // above them (true) or below the smallest subnormal (false). Decided by
  // the decimal exponent of its first non-zero digit, which is at least 0
  // for the one and far below it for the other.
  static bool beyond_range(const char* int_start, const char* int_end,
                           const char* end) {
    std::int64_t leading = 0;  // decimal exponent of the first non-zero digit
    const char* p = int_end;
    if (*int_start != '0') {
      leading = static_cast<std::int64_t>(int_end - int_start) - 1;
    } else if (p < end && *p == '.') {
      ++p;
      leading = -1;
      while (p < end && *p == '0') {
        ++p;
        --leading;
      }
    }
    std::int64_t exponent = 0;
    const char* e =
        std::find_if(int_end, end, [](char c) { return c == 'e' || c == 'E'; });
    if (e != end) {
      ++e;
      bool exponent_negative = false;
      if (*e == '+' || *e == '-')
        exponent_negative = *e++ == '-';
      // Digits beyond the cap cannot change the answer.
      constexpr std::int64_t kCap = std::int64_t{1} << 50;
      for (; e < end && exponent < kCap; ++e)
        exponent = exponent * 10 + (*e - '0');
      if (exponent_negative)
        exponent = -exponent;
    }
    return leading + exponent >= 0;
  }

  const char* const begin_;
  const char* const end_;
  const std::vector<std::uint32_t> counts_;  // from count_values
  std::size_t opened_ = 0;                   // containers opened so far
  std::vector<Frame> frames_;                // the first depth_ are open
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<JsonValue> read_json(std::string_view text) {
  return Reader(text).read();
}

}  // namespace qs
