// Tested by json_reader_test.cpp.
//
// The reading proper is one pass over the text with an explicit stack of
// open arrays and objects, so that no input, however deeply nested, can
// exhaust the machine stack: opening container number kMaxJsonDepth + 1
// ends the reading at once. Each open container is built in its own frame
// and moved into its parent when it closes.
//
// A quick pass before it counts the values of every container, so that each
// gets its full size at once. A payload of millions of small values is
// bound by memory, and growing its arrays step by step would touch about
// twice as much of it.
//
// Repeated member names are resolved as they are read. A small object is
// searched member by member; from kIndexedMembers members on, the frame
// keeps an open-addressing table of member positions keyed by name, so that
// a large object stays linear overall.
#include "app/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
  bool empty() const { return slots_.empty(); }

  // Adds every member of `members`, whose names must be unique, with room
  // for `expected` members in all.
  void build(const JsonObject& members, std::size_t expected) {
    slots_.assign(capacity_for(std::max(members.size(), expected)), kEmpty);
    for (std::size_t i = 0; i < members.size(); ++i)
      place(members, i);
  }

  // The position of the member called `name`, or members.size() when there
  // is none.
  std::size_t find(const JsonObject& members, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(name) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == kEmpty)
        return members.size();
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

// An array or object that is still open. Its values are built in place:
// add() takes any of the kinds a JsonValue holds (a scalar, or a closed
// JsonArray or JsonObject), so that no intermediate JsonValue is made.
struct Frame {
  bool is_object = false;
  JsonArray array;
  JsonObject object;
  std::string name;  // the name of the member whose value is being read
  MemberIndex index;
  std::size_t expected = 0;  // the number of values, as counted beforehand

  template <typename T>
  void add(T&& value) {
    if (!is_object) {
      array.emplace_back(std::forward<T>(value));
      return;
    }
    const std::size_t at = find_name();
    if (at < object.size()) {
      // A repeated name: the first place, the last value.
      object[at].value = JsonValue(std::forward<T>(value));
      return;
    }
    object.push_back({std::move(name), JsonValue(std::forward<T>(value))});
    if (!index.empty()) {
      index.add_last(object);
    } else if (object.size() >= kIndexedMembers) {
      index.build(object, expected);
    }
  }

  // The position of the member called `name`, or object.size().
  std::size_t find_name() const {
    if (!index.empty())
      return index.find(object, name);
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (object[i].name == name)
        return i;
    }
    return object.size();
  }
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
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

// The bytes that may go on a number or a bare word.
constexpr std::array<bool, 256> kTokenBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    bytes[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
  }
  return bytes;
}();

// The position of the quote that ends the string whose text starts at `i`,
// or text.size() when there is none.
std::size_t closing_quote(std::string_view text, std::size_t i) {
  for (;;) {
    const std::size_t quote = text.find('"', i);
    if (quote == std::string_view::npos)
      return text.size();
    // A quote after an odd number of backslashes is escaped.
    std::size_t backslashes = 0;
    while (quote - backslashes > i && text[quote - backslashes - 1] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0)
      return quote;
    i = quote + 1;
  }
}

// How many values each array and members each object holds, in the order
// of their opening brackets, so that each container gets its full size at
// once instead of growing. Only a hint: it looks at brackets, commas and
// quotes without checking the grammar, and the reading proper finds every
// fault. A value is counted where something other than a comma or a closing
// bracket follows an opening bracket or a comma, so each count stays below
// half the length of the text.
std::vector<std::uint32_t> count_values(std::string_view text) {
  std::vector<std::uint32_t> counts;
  std::vector<std::size_t> open;  // where the open containers' counts are
  // The last byte outside strings but white space was an opening bracket or
  // a comma, so the next one, unless a comma or closing bracket, starts a
  // value.
  bool separated = false;
  const auto count = [&] {
    if (separated && !open.empty())
      ++counts[open.back()];
    separated = false;
  };
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    switch (text[i]) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      break;
    case ',':
      separated = true;
      break;
    case ']':
    case '}':
      if (!open.empty())
        open.pop_back();
      separated = false;
      break;
    case '[':
    case '{':
      if (open.size() >= kMaxJsonDepth)
        return counts;  // the reading stops here too
      count();
      open.push_back(counts.size());
      counts.push_back(0);
      separated = true;
      break;
    case '"':
      count();
      i = closing_quote(text, i + 1);
      break;
    default:
      // A number, a word or a colon: only its first byte matters.
      count();
      while (i + 1 < size &&
             kTokenBytes[static_cast<unsigned char>(text[i + 1])])
        ++i;
      break;
    }
  }
  return counts;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> read() {
    const std::vector<std::uint32_t> counts = count_values(text_);
    std::size_t opened = 0;  // containers opened so far
    std::vector<Frame> stack;
    std::optional<JsonValue> root;
    // Hands a complete value to the innermost open container.
    const auto deliver = [&](auto&& value) {
      if (stack.empty()) {
        root.emplace(std::forward<decltype(value)>(value));
      } else {
        stack.back().add(std::forward<decltype(value)>(value));
      }
    };

    for (;;) {
      // A value is expected here.
      skip_space();
      const char c = peek();
      if (c == '[' || c == '{') {
        if (stack.size() >= kMaxJsonDepth)
          return std::nullopt;
        ++pos_;
        const bool is_object = c == '{';
        const std::size_t expected =
            opened < counts.size() ? counts[opened] : 0;
        ++opened;
        skip_space();
        if (peek() != (is_object ? '}' : ']')) {
          Frame& frame = stack.emplace_back();
          frame.is_object = is_object;
          frame.expected = expected;
          if (is_object) {
            frame.object.reserve(expected);
          } else {
            frame.array.reserve(expected);
          }
          if (is_object && !read_member_name(frame.name))
            return std::nullopt;
          continue;
        }
        ++pos_;
        if (is_object) {
          deliver(JsonObject());
        } else {
          deliver(JsonArray());
        }
      } else if (!read_scalar(deliver)) {
        return std::nullopt;
      }

      // A value is complete: go on after it, closing the containers that
      // end here.
      for (;;) {
        if (stack.empty()) {
          skip_space();
          if (pos_ != text_.size())
            return std::nullopt;
          return root;
        }
        Frame& top = stack.back();
        skip_space();
        const char next = peek();
        if (next == ',') {
          ++pos_;
          if (top.is_object) {
            skip_space();
            if (!read_member_name(top.name))
              return std::nullopt;
          }
          break;
        }
        if (next != (top.is_object ? '}' : ']'))
          return std::nullopt;
        ++pos_;
        if (top.is_object) {
          JsonObject closed = std::move(top.object);
          stack.pop_back();
          deliver(std::move(closed));
        } else {
          JsonArray closed = std::move(top.array);
          stack.pop_back();
          deliver(std::move(closed));
        }
      }
    }
  }

 private:
  // The byte at the current position, or NUL at the end of the text. A NUL
  // inside the text is invalid wherever this is used, so the two never need
  // telling apart.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        return;
      ++pos_;
    }
  }

  bool consume_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  // A member name, the white space after it and the colon.
  bool read_member_name(std::string& name) {
    if (peek() != '"')
      return false;
    ++pos_;
    name.clear();
    if (!read_string_body(name))
      return false;
    skip_space();
    if (peek() != ':')
      return false;
    ++pos_;
    return true;
  }

  template <typename Deliver>
  bool read_scalar(Deliver& deliver) {
    switch (peek()) {
    case '"': {
      ++pos_;
      std::string s;
      if (!read_string_body(s))
        return false;
      deliver(std::move(s));
      return true;
    }
    case 't':
      return deliver_word("true", true, deliver);
    case 'f':
      return deliver_word("false", false, deliver);
    case 'n':
      return deliver_word("null", nullptr, deliver);
    case 'N':
      return deliver_word("NaN", std::numeric_limits<double>::quiet_NaN(),
                          deliver);
    case 'I':
      return deliver_word("Infinity", std::numeric_limits<double>::infinity(),
                          deliver);
    default:
      return read_number(deliver);
    }
  }

  template <typename T, typename Deliver>
  bool deliver_word(std::string_view word, T value, Deliver& deliver) {
    if (!consume_word(word))
      return false;
    deliver(value);
    return true;
  }

  // The string after its opening quote, up to and including the closing one.
  bool read_string_body(std::string& out) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t run = pos_;  // start of the bytes not yet copied
    while (pos_ < size) {
      const unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"') {
        out.append(data + run, pos_ - run);
        ++pos_;
        return true;
      }
      if (c == '\\') {
        out.append(data + run, pos_ - run);
        if (!read_escape(out))
          return false;
        run = pos_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++pos_;
      } else {
        const auto* p = reinterpret_cast<const unsigned char*>(data + pos_);
        const std::size_t length = utf8_sequence_length(
            p, reinterpret_cast<const unsigned char*>(data + size));
        if (length == 0)
          return false;
        pos_ += length;
      }
    }
    return false;  // unterminated
  }

  // Four hex digits after "\u", as a code unit.
  bool read_hex4(std::uint32_t& unit) {
    if (size_left() < 4)
      return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[pos_++]);
      if (digit < 0)
        return false;
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  std::size_t size_left() const { return text_.size() - pos_; }

  // One escape, from its backslash.
  bool read_escape(std::string& out) {
    ++pos_;
    if (pos_ >= text_.size())
      return false;
    const char c = text_[pos_++];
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
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      // A high surrogate joins a low one that follows it; anything else
      // after it leaves it unpaired and is read on its own.
      const std::size_t after_high = pos_;
      pos_ += 2;
      std::uint32_t low = 0;
      if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = after_high;
    }
    append_utf8(out, unit);
    return true;
  }

  template <typename Deliver>
  bool read_number(Deliver& deliver) {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) {
      ++pos_;
      if (consume_word("Infinity")) {
        deliver(-std::numeric_limits<double>::infinity());
        return true;
      }
    }
    const std::size_t int_start = pos_;
    if (peek() == '0') {
      ++pos_;
      if (is_digit(peek()))
        return false;  // no leading zeros
    } else if (is_digit(peek())) {
      while (is_digit(peek()))
        ++pos_;
    } else {
      return false;
    }
    const std::size_t int_end = pos_;
    bool is_real = false;
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek()))
        return false;
      while (is_digit(peek()))
        ++pos_;
      is_real = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-')
        ++pos_;
      if (!is_digit(peek()))
        return false;
      while (is_digit(peek()))
        ++pos_;
      is_real = true;
    }

    if (!is_real) {
      const std::string_view digits =
          text_.substr(int_start, int_end - int_start);
      if (digits.size() > kMaxIntegerDigits)
        return false;
      // The text as written is already canonical, but for the sign of zero,
      // which an integer does not have.
      const std::size_t first = digits == "0" ? int_start : start;
      deliver(JsonInteger{std::string(text_.substr(first, int_end - first))});
      return true;
    }

    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double x = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, x);
    if (result.ec == std::errc::result_out_of_range) {
      x = beyond_range(int_start, int_end, pos_)
              ? std::numeric_limits<double>::infinity()
              : 0.0;
      if (negative)
        x = -x;
    } else if (result.ec != std::errc() || result.ptr != last) {
      return false;
    }
    deliver(x);
    return true;
  }

  // For a real whose magnitude lies outside the doubles: whether it lies
  // above them (true) or below the smallest subnormal (false). Decided by
  // the decimal exponent of its first non-zero digit, which is at least 0
  // for the one and far below it for the other.
  bool beyond_range(std::size_t int_start, std::size_t int_end,
                    std::size_t end) const {
    std::int64_t leading = 0;  // decimal exponent of the first non-zero digit
    std::size_t i = int_end;
    if (text_[int_start] != '0') {
      leading = static_cast<std::int64_t>(int_end - int_start) - 1;
    } else if (i < end && text_[i] == '.') {
      ++i;
      leading = -1;
      while (i < end && text_[i] == '0') {
        ++i;
        --leading;
      }
    }
    std::int64_t exponent = 0;
    std::size_t e = text_.substr(int_end, end - int_end).find_first_of("eE");
    if (e != std::string_view::npos) {
      e += int_end + 1;
      bool exponent_negative = false;
      if (text_[e] == '+' || text_[e] == '-')
        exponent_negative = text_[e++] == '-';
      // Digits beyond the cap cannot change the answer.
      constexpr std::int64_t kCap = std::int64_t{1} << 50;
      for (; e < end && exponent < kCap; ++e)
        exponent = exponent * 10 + (text_[e] - '0');
      if (exponent_negative)
        exponent = -exponent;
    }
    return leading + exponent >= 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<JsonValue> read_json(std::string_view text) {
  return Reader(text).read();
}

}  // namespace qs
