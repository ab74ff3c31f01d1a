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
// A quick pass before it counts the values of every container, so that each
// gets its full size at once. A payload of millions of small values is
// bound by memory, and growing its arrays step by step would touch about
// twice as much of it.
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
#include "app/json_reader.h"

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

namespace qs {
namespace {

// The longest integer the reader accepts, in digits (the sign not counted).
constexpr std::size_t kMaxIntegerDigits = 4300;

// From this many members on, an object looks its names up in a table.
constexpr std::size_t kIndexedMembers = 16;

// Positions of the members of one object, by name. Holds indices only, so the
// members may move (as the object grows) without the table noticing.
class MemberIndex {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  bool empty() const { return slots_.empty(); }
  void clear() { slots_.clear(); }

  // Adds every member of `members`, whose names must be unique, with room
  // for `expected` members in all.
  void build(const JsonObject& members, std::size_t expected) {
    slots_.assign(capacity_for(std::max(members.size(), expected)), kEmpty);
    for (std::size_t i = 0; i < members.size(); ++i)
      place(members, i);
  }

  // The position of the member called `name` among those added, or kNone.
  std::size_t find(const JsonObject& members, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(name) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == kEmpty)
        return kNone;
      if (members[slot].name == name)
        return slot;
    }
  }

  // Records the last member of `members` as new.
  void add_last(const JsonObject& members) {
    // Kept at most half full, so that probing stays short.
    if (2 * members.size() > slots_.size()) {
      slots_.assign(capacity_for(2 * members.size()), kEmpty);
      for (std::size_t i = 0; i < members.size(); ++i)
        place(members, i);
    } else {
      place(members, members.size() - 1);
    }
  }

 private:
  static constexpr std::uint32_t kEmpty =
      std::numeric_limits<std::uint32_t>::max();

  static std::size_t hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
  }

  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 32;
    while (capacity < 2 * count)
      capacity *= 2;
    return capacity;
  }

  void place(const JsonObject& members, std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(members[i].name) & mask;
    while (slots_[s] != kEmpty)
      s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i);
  }

  std::vector<std::uint32_t> slots_;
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

// Appends `cp` in UTF-8. A surrogate gets its three-byte form, as an
// unpaired \ud800 escape asks for.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence that starts with the
// non-ASCII byte at `p`, or 0 when there is none. Overlong forms, encoded
// surrogates and code points above U+10FFFF are not well formed.
std::size_t utf8_sequence_length(const unsigned char* p,
                                 const unsigned char* end) {
  const unsigned char b0 = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;
    if (b0 == 0xED)
      high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < static_cast<std::ptrdiff_t>(length))
    return 0;
  if (p[1] < low || p[1] > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF)
      return 0;
  }
  return length;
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

// The bytes of one 64-byte block of text that the counting pass looks at,
// one bit per byte, the first byte in the lowest bit.
struct BlockBytes {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  std::uint64_t commas = 0;
  std::uint64_t opens = 0;   // [ and {
  std::uint64_t closes = 0;  // ] and }
};

constexpr std::size_t kBlockSize = 64;

#if defined(__SSE2__) || defined(_M_X64)
// Sixteen bytes at a time. '[' and '{', and ']' and '}', differ only in the
// bit 0x20, which no other byte sets to give them.
BlockBytes classify_block(const char* block) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i bit_20 = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const auto mask = [](__m128i bytes, __m128i c, int part) {
    const auto bits =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)));
    return static_cast<std::uint64_t>(bits) << (16 * part);
  };
  BlockBytes bytes;
  for (int part = 0; part < 4; ++part) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const __m128i folded = _mm_or_si128(v, bit_20);
    bytes.quotes |= mask(v, quote, part);
    bytes.backslashes |= mask(v, backslash, part);
    bytes.commas |= mask(v, comma, part);
    bytes.opens |= mask(folded, open, part);
    bytes.closes |= mask(folded, close, part);
  }
  return bytes;
}
#else
// A byte at a time.
BlockBytes classify_block(const char* block) {
  BlockBytes bytes;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
    case '"':
      bytes.quotes |= bit;
      break;
    case '\\':
      bytes.backslashes |= bit;
      break;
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
  open.reserve(64);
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
    const BlockBytes bytes = classify_block(block);
    std::uint64_t escaped = 0;
    if (bytes.backslashes != 0 || escape_carry)
      escaped = escaped_bytes(bytes.backslashes, escape_carry);
    // Set from an opening quote up to the byte before its closing one.
    const std::uint64_t in_string =
        prefix_xor(bytes.quotes & ~escaped) ^ in_string_carry;
    in_string_carry = (in_string >> 63) != 0 ? ~std::uint64_t{0} : 0;
    std::uint64_t commas = bytes.commas & ~in_string;
    std::uint64_t brackets = (bytes.opens | bytes.closes) & ~in_string;
    while (brackets != 0) {
      const int i = std::countr_zero(brackets);
      const std::uint64_t before = (std::uint64_t{1} << i) - 1;
      count += static_cast<std::uint32_t>(std::popcount(commas & before));
      commas &= ~before;
      const std::size_t position = start + static_cast<std::size_t>(i);
      if ((bytes.opens >> i & 1) != 0) {
        if (open.size() >= kMaxJsonDepth)
          return counts;  // the reading stops here too
        open.push_back({counts.size(), position, count});
        counts.push_back(0);
        count = has_values(position) ? 1 : 0;
      } else if (!open.empty()) {
        close(position);
      }
      brackets &= brackets - 1;
    }
    count += static_cast<std::uint32_t>(std::popcount(commas));
  }
  while (!open.empty())
    close(text.size());
  return counts;
}

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The real written in [first, last), already checked to be a JSON number
// with a fraction or an exponent, when its digits as one integer are at
// most 2^53 and its decimal exponent lies within kExactPowersOfTen. Both
// factors are then exact doubles, and the one multiplication or division
// rounds to the nearest double, as the full conversion would. False for
// every other real.
bool read_exact_real(const char* first, const char* last, double& x) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  const char* p = first;
  const bool negative = *p == '-';
  if (negative)
    ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int exponent = 0;
  for (; p < last && is_digit(*p); ++p) {
    if (++digits > 19)
      return false;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p < last && *p == '.') {
    for (++p; p < last && is_digit(*p); ++p) {
      if (++digits > 19)
        return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      --exponent;
    }
  }
  if (p < last) {  // the exponent, after its 'e' or 'E'
    ++p;
    bool exponent_negative = false;
    if (*p == '+' || *p == '-')
      exponent_negative = *p++ == '-';
    int written = 0;
    for (; p < last; ++p) {
      if (written > 1000)
        return false;
      written = written * 10 + (*p - '0');
    }
    exponent += exponent_negative ? -written : written;
  }
  constexpr int kLargest = static_cast<int>(kExactPowersOfTen.size()) - 1;
  if (mantissa > (std::uint64_t{1} << 53) || exponent < -kLargest ||
      exponent > kLargest)
    return false;
  const double value = static_cast<double>(mantissa);
  x = exponent < 0 ? value / kExactPowersOfTen[-exponent]
                   : value * kExactPowersOfTen[exponent];
  if (negative)
    x = -x;
  return true;
#else
  // Excess precision would round twice.
  (void)first;
  (void)last;
  (void)x;
  return false;
#endif
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {
    counts_ = count_values(text);
    frames_.reserve(16);
  }

  std::optional<JsonValue> read() {
    for (;;) {
      // A value is expected here.
      skip_space();
      switch (read_value()) {
      case Step::kFailed:
        return std::nullopt;
      case Step::kOpened:
        continue;
      case Step::kComplete:
        break;
      }

      // A value is complete: go on after it, closing the containers that
      // end here.
      for (;;) {
        skip_space();
        if (depth_ == 0) {
          if (p_ != end_)
            return std::nullopt;
          return std::move(root_);
        }
        Frame& top = frames_[depth_ - 1];
        const char next = peek();
        if (next == ',') {
          ++p_;
          if (top.object != nullptr) {
            skip_space();
            if (!read_member_name(top))
              return std::nullopt;
          }
          break;
        }
        if (next != (top.object != nullptr ? '}' : ']'))
          return std::nullopt;
        ++p_;
        --depth_;
      }
    }
  }

 private:
  enum class Step {
    kFailed,
    kComplete,  // a scalar or an empty container
    kOpened,    // a container with values to come (an object's first name read)
  };

  // The byte at the current position, or NUL at the end of the text. A NUL
  // inside the text is invalid wherever this is used, so the two never need
  // telling apart.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  void skip_space() {
    while (p_ < end_ && is_space(*p_))
      ++p_;
  }

  bool consume_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // Hands a complete value, or a container about to be filled, to the
  // innermost open container, or makes it the root. An array's new element
  // is made from `value` in place; a member's value replaces the null (or,
  // for a repeated name, the earlier value) it holds.
  template <typename T>
  T& put(T&& value) {
    JsonValue* holder = nullptr;
    if (depth_ == 0) {
      holder = &root_.emplace(std::forward<T>(value));
    } else if (Frame& top = frames_[depth_ - 1]; top.array != nullptr) {
      holder = &top.array->emplace_back(std::forward<T>(value));
    } else {
      JsonValue& member_value = (*top.object)[top.target].value;
      return member_value.data.template emplace<std::decay_t<T>>(
          std::forward<T>(value));
    }
    return *std::get_if<std::decay_t<T>>(&holder->data);
  }

  Step complete(bool read) { return read ? Step::kComplete : Step::kFailed; }

  Step read_value() {
    switch (peek()) {
    case '[':
      return open_container(/*is_object=*/false);
    case '{':
      return open_container(/*is_object=*/true);
    case '"':
      ++p_;
      return complete(read_string_value());
    case 't':
      return read_word("true", true);
    case 'f':
      return read_word("false", false);
    case 'n':
      return read_word("null", nullptr);
    case 'N':
      return read_word("NaN", std::numeric_limits<double>::quiet_NaN());
    case 'I':
      return read_word("Infinity", std::numeric_limits<double>::infinity());
    default:
      return complete(read_number());
    }
  }

  template <typename T>
  Step read_word(std::string_view word, T value) {
    if (!consume_word(word))
      return Step::kFailed;
    put(std::move(value));
    return Step::kComplete;
  }

  Step open_container(bool is_object) {
    if (depth_ >= kMaxJsonDepth)
      return Step::kFailed;
    ++p_;
    const std::size_t expected =
        opened_ < counts_.size() ? counts_[opened_] : 0;
    ++opened_;
    skip_space();
    if (peek() == (is_object ? '}' : ']')) {
      ++p_;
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
    if (!is_object)
      return Step::kOpened;
    frame.expected = expected;
    frame.index.clear();
    return read_member_name(frame) ? Step::kOpened : Step::kFailed;
  }

  // A member name, the white space after it and the colon. The name becomes
  // a new last member, or when the object has it already, the frame's target
  // becomes that member: a repeated name keeps its first place and takes the
  // last value.
  bool read_member_name(Frame& frame) {
    if (peek() != '"')
      return false;
    ++p_;
    JsonObject& object = *frame.object;
    std::string& name = object.emplace_back().name;
    if (!read_string(name))
      return false;
    skip_space();
    if (peek() != ':')
      return false;
    ++p_;
    const std::size_t known = object.size() - 1;  // the members before it
    std::size_t at = MemberIndex::kNone;
    if (!frame.index.empty()) {
      at = frame.index.find(object, name);
    } else {
      for (std::size_t i = 0; i < known; ++i) {
        if (object[i].name == name) {
          at = i;
          break;
        }
      }
    }
    if (at != MemberIndex::kNone) {
      object.pop_back();
      frame.target = at;
      return true;
    }
    frame.target = known;
    if (!frame.index.empty()) {
      frame.index.add_last(object);
    } else if (object.size() >= kIndexedMembers) {
      frame.index.build(object, frame.expected);
    }
    return true;
  }

  // A string value after its opening quote, up to and including the closing
  // one. Plain text is copied once; text with escapes or multi-byte
  // characters is built up.
  bool read_string_value() {
    const char* const stop = find_string_stop(p_, end_);
    if (stop != end_ && *stop == '"') {
      put(std::string(p_, stop));
      p_ = stop + 1;
      return true;
    }
    std::string text;
    if (!read_string(text))
      return false;
    put(std::move(text));
    return true;
  }

  // The string after its opening quote, up to and including the closing
  // one, appended to `out`.
  bool read_string(std::string& out) {
    const char* run = p_;  // start of the bytes not yet copied
    const char* p = p_;
    for (;;) {
      p = find_string_stop(p, end_);
      if (p == end_)
        return false;  // unterminated
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        out.append(run, static_cast<std::size_t>(p - run));
        p_ = p + 1;
        return true;
      }
      if (c == '\\') {
        out.append(run, static_cast<std::size_t>(p - run));
        p_ = p;
        if (!read_escape(out))
          return false;
        run = p = p_;
      } else if (c < 0x20) {
        return false;
      } else {
        const std::size_t length =
            utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                 reinterpret_cast<const unsigned char*>(end_));
        if (length == 0)
          return false;
        p += length;
      }
    }
  }

  // Four hex digits after "\u", as a code unit.
  bool read_hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4)
      return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(*p_++);
      if (digit < 0)
        return false;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // One escape, from its backslash.
  bool read_escape(std::string& out) {
    ++p_;
    if (p_ >= end_)
      return false;
    const char c = *p_++;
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
    if (!read_hex4(unit))
      return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' &&
        p_[1] == 'u') {
      // A high surrogate joins a low one that follows it; anything else
      // after it leaves it unpaired and is read on its own.
      const char* const after_high = p_;
      p_ += 2;
      std::uint32_t low = 0;
      if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      p_ = after_high;
    }
    append_utf8(out, unit);
    return true;
  }

  const char* skip_digits(const char* p) const {
    while (p < end_ && is_digit(*p))
      ++p;
    return p;
  }

  bool read_number() {
    const char* const start = p_;
    const bool negative = peek() == '-';
    if (negative) {
      ++p_;
      if (consume_word("Infinity")) {
        put(-std::numeric_limits<double>::infinity());
        return true;
      }
    }
    const char* const int_start = p_;
    const char* p = p_;
    if (p < end_ && *p == '0') {
      ++p;
      if (p < end_ && is_digit(*p))
        return false;  // no leading zeros
    } else if (p < end_ && is_digit(*p)) {
      p = skip_digits(p + 1);
    } else {
      return false;
    }
    const char* const int_end = p;
    bool is_real = false;
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_ || !is_digit(*p))
        return false;
      p = skip_digits(p + 1);
      is_real = true;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-'))
        ++p;
      if (p == end_ || !is_digit(*p))
        return false;
      p = skip_digits(p + 1);
      is_real = true;
    }
    p_ = p;

    if (!is_real) {
      const auto digits = static_cast<std::size_t>(int_end - int_start);
      if (digits > kMaxIntegerDigits)
        return false;
      // The text as written is already canonical, but for the sign of zero,
      // which an integer does not have.
      const char* const first =
          digits == 1 && *int_start == '0' ? int_start : start;
      put(JsonInteger{std::string(first, int_end)});
      return true;
    }

    double x = 0.0;
    if (!read_exact_real(start, p, x)) {
      const std::from_chars_result result = std::from_chars(start, p, x);
      if (result.ec == std::errc::result_out_of_range) {
        x = beyond_range(int_start, int_end, p)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
        if (negative)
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

  const char* p_;
  const char* const end_;
  std::vector<std::uint32_t> counts_;  // from count_values
  std::size_t opened_ = 0;             // containers opened so far
  std::vector<Frame> frames_;          // the first depth_ are open
  std::size_t depth_ = 0;
  std::optional<JsonValue> root_;
};

}  // namespace

std::optional<JsonValue> read_json(std::string_view text) {
  return Reader(text).read();
}

}  // namespace qs
