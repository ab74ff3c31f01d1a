// Tested by reader_test.cpp.
//
// One pass over the text with an explicit stack of the open arrays and
// objects, so that no input, however deeply nested, can exhaust the machine
// stack: opening container number kMaxJsonDepth + 1 ends the reading at
// once. Every value is read straight into its place: a new last element of
// its array, the member its name gives, or the root.
//
// A repeated member name is resolved when the name is read: the member that
// has it already takes the value, so it keeps its first place and gets the
// last value. A small object is searched member by member; from
// kIndexedMembers members on, the frame keeps a table of positions by name,
// so that a large object stays linear overall.
#include "json/reader.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/real.h"
#include "base/unicode.h"

namespace qs {
namespace {

// The longest integer the reader accepts, in digits (the sign not counted).
constexpr std::size_t kMaxIntegerDigits = 4300;

// From this many members on, an object looks its names up in a table.
constexpr std::size_t kIndexedMembers = 16;

// An array or object that is still open. It lives in the place its parent
// (or the root) gave it, which stays put while it is open: the parent gets
// nothing new before it closes. Exactly one of `array` and `object` is set.
struct Frame {
  JsonArray* array = nullptr;
  JsonObject* object = nullptr;
  std::size_t target = 0;  // the member whose value is being read
  std::unordered_map<std::string, std::size_t> index;  // of object, by name

  // Makes `name` the target: the member that has it, or a new last member.
  void select_member(std::string name) {
    JsonObject& members = *object;
    if (members.size() >= kIndexedMembers) {
      const auto [at, added] = index.try_emplace(name, members.size());
      if (!added) {
        target = at->second;
        return;
      }
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) {
          target = i;
          return;
        }
      }
    }
    target = members.size();
    members.push_back({std::move(name), JsonValue()});
    if (members.size() == kIndexedMembers) {
      for (std::size_t i = 0; i < members.size(); ++i)
        index.emplace(members[i].name, i);
    }
  }
};

int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> read() {
    JsonValue root;
    JsonValue* slot = &root;  // where the next value goes
    skip_space();
    for (;;) {
      // A value starts here: a scalar, or a container that opens.
      const char c = peek();
      if (c == '[' || c == '{') {
        if (frames_.size() >= kMaxJsonDepth)
          return std::nullopt;
        ++pos_;
        skip_space();
        Frame& frame = frames_.emplace_back();
        if (c == '[') {
          frame.array = &slot->data.emplace<JsonArray>();
        } else {
          frame.object = &slot->data.emplace<JsonObject>();
        }
        if (!take(c == '[' ? ']' : '}')) {
          slot = next_slot(frame);
          if (slot == nullptr)
            return std::nullopt;
          continue;
        }
        frames_.pop_back();
      } else if (!read_scalar(*slot)) {
        return std::nullopt;
      }
      // The value is complete. The innermost open container then either
      // takes another value or closes and is complete itself.
      for (;;) {
        skip_space();
        if (frames_.empty()) {
          if (pos_ != text_.size())
            return std::nullopt;
          return root;
        }
        Frame& top = frames_.back();
        if (take(',')) {
          skip_space();
          slot = next_slot(top);
          if (slot == nullptr)
            return std::nullopt;
          break;
        }
        if (!take(top.array != nullptr ? ']' : '}'))
          return std::nullopt;
        frames_.pop_back();
      }
    }
  }

 private:
  // The place of the next value of an open container: a new last element,
  // or the member that the name before the value gives; nullptr when the
  // name is not valid.
  JsonValue* next_slot(Frame& frame) {
    if (frame.array != nullptr)
      return &frame.array->emplace_back();
    if (!read_member_name(frame))
      return nullptr;
    return &(*frame.object)[frame.target].value;
  }

  // The byte at the cursor, or NUL at the end of the text. A NUL inside the
  // text is invalid wherever this is used, so the two never need telling
  // apart.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool take(char c) {
    if (peek() != c)
      return false;
    ++pos_;
    return true;
  }

  bool take(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word))
      return false;
    pos_ += word.size();
    return true;
  }

  void skip_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
      ++pos_;
  }

  // A member name, the white space around it and the colon; the name
  // becomes the frame's target.
  bool read_member_name(Frame& frame) {
    std::string name;
    if (!take('"') || !read_string(name))
      return false;
    skip_space();
    if (!take(':'))
      return false;
    skip_space();
    frame.select_member(std::move(name));
    return true;
  }

  // A string, word or number, stored in `value`.
  bool read_scalar(JsonValue& value) {
    const auto word = [&](std::string_view text, auto word_value) {
      value.data = word_value;
      return take(text);
    };
    switch (peek()) {
    case '"':
      ++pos_;
      return read_string(value.data.emplace<std::string>());
    case 't':
      return word("true", true);
    case 'f':
      return word("false", false);
    case 'n':
      return word("null", nullptr);
    case 'N':
      return word("NaN", std::numeric_limits<double>::quiet_NaN());
    case 'I':
      return word("Infinity", std::numeric_limits<double>::infinity());
    default:
      return read_number(value);
    }
  }

  // The string after its opening quote, up to and including the closing
  // one, appended to `out`.
  bool read_string(std::string& out) {
    std::size_t run = pos_;  // start of the bytes not yet copied
    for (;;) {
      if (pos_ >= text_.size())
        return false;  // unterminated
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\') {
        out.append(text_, run, pos_ - run);
        ++pos_;
        if (c == '"')
          return true;
        if (!read_escape(out))
          return false;
        run = pos_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++pos_;
      } else {
        const std::size_t length = utf8_length(text_, pos_);
        if (length == 0)
          return false;
        pos_ += length;
      }
    }
  }

  // Four hex digits at `at`, as a code unit.
  bool read_hex4(std::size_t& at, char32_t& unit) const {
    if (text_.size() - at < 4)
      return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at++]);
      if (digit < 0)
        return false;
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // One escape, after its backslash.
  bool read_escape(std::string& out) {
    // Pairs of an escape letter and the byte it stands for.
    constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
    if (pos_ >= text_.size())
      return false;
    const char c = text_[pos_++];
    for (std::size_t i = 0; i < kEscapes.size(); i += 2) {
      if (c == kEscapes[i]) {
        out += kEscapes[i + 1];
        return true;
      }
    }
    char32_t unit = 0;
    if (c != 'u' || !read_hex4(pos_, unit))
      return false;
    // A high surrogate joins a low one that follows it; anything else after
    // it leaves it unpaired, in its three-byte form, and is read on its own.
    std::size_t after_low = pos_ + 2;
    char32_t low = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u" &&
        read_hex4(after_low, low) && low >= 0xDC00 && low <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      pos_ = after_low;
    }
    append_utf8(out, unit);
    return true;
  }

  // Moves past the digits at the cursor; false when there are none.
  bool skip_digits() {
    const std::size_t start = pos_;
    while (is_ascii_digit(peek()))
      ++pos_;
    return pos_ > start;
  }

  // -Infinity, an integer (held as its digits) or a real.
  bool read_number(JsonValue& value) {
    const std::size_t start = pos_;
    if (take('-') && take("Infinity")) {
      value.data = -std::numeric_limits<double>::infinity();
      return true;
    }
    const std::size_t int_start = pos_;
    if (take('0')) {
      if (is_ascii_digit(peek()))
        return false;  // no leading zeros
    } else if (!skip_digits()) {
      return false;
    }
    const std::size_t int_digits = pos_ - int_start;
    bool is_real = false;
    if (take('.')) {
      if (!skip_digits())
        return false;
      is_real = true;
    }
    if (take('e') || take('E')) {
      if (!take('+'))
        take('-');
      if (!skip_digits())
        return false;
      is_real = true;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    if (!is_real) {
      if (int_digits > kMaxIntegerDigits)
        return false;
      // The text as written is canonical, but for the sign of zero, which
      // an integer does not have.
      value.data.emplace<JsonInteger>().digits = number == "-0" ? "0" : number;
      return true;
    }
    double x = 0.0;
    const std::from_chars_result result =
        std::from_chars(number.data(), number.data() + number.size(), x);
    if (result.ec == std::errc::result_out_of_range) {
      x = out_of_range_real(number);
    } else if (result.ec != std::errc() ||
               result.ptr != number.data() + number.size()) {
      return false;
    }
    value.data = x;
    return true;
  }

  const std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Frame> frames_;  // the open containers, innermost last
};

}  // namespace

std::optional<JsonValue> read_json(std::string_view text) {
  return Reader(text).read();
}

}  // namespace qs
