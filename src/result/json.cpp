#include "result/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/error.h"

// The writer appends the whole document to one string. It walks nested
// arrays and objects with an explicit stack rather than by recursion, so the
// depth of an echoed request value cannot exhaust the call stack. Strings are
// copied in runs of bytes that need no escape; each multi-byte character is
// checked to be well-formed UTF-8 on the way, because the host reads the line
// as UTF-8 and a byte string from the request or the command line need not
// be.

namespace qs {
namespace {

// Throws the error for a string that cannot be written: `what` names the
// offending character or byte, `value` is its number in hexadecimal.
[[noreturn]] void throw_unencodable(const char* what, unsigned value,
                                    int hex_digits) {
  std::string text = "cannot encode the document as UTF-8: ";
  text += what;
  for (int shift = 4 * (hex_digits - 1); shift >= 0; shift -= 4) {
    text += "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
  throw Error(text);
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the UTF-8 character at text[pos] >= 0x80. Throws Error for
// an encoded surrogate and for any byte sequence that is not UTF-8.
std::size_t checked_sequence_length(std::string_view text, std::size_t pos) {
  if (const std::size_t length = utf8_length(text, pos)) {
    return length;
  }
  const auto byte = [&](std::size_t i) -> unsigned char {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i])
                                 : 0;
  };
  const unsigned char lead = byte(0);
  const unsigned char second = byte(1);
  if (lead == 0xED && second >= 0xA0 && second <= 0xBF &&
      is_continuation(byte(2))) {
    // The form the request reader keeps for an escaped lone surrogate.
    throw_unencodable("unpaired surrogate U+",
                      0xD000u | ((second & 0x3Fu) << 6) | (byte(2) & 0x3Fu), 4);
  }
  throw_unencodable("invalid UTF-8 byte 0x", lead, 2);
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      pos += checked_sequence_length(text, pos);
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++pos;
      continue;
    }
    out.append(text, run, pos - run);
    out += '\\';
    switch (byte) {
    case '"':
    case '\\':
      out += static_cast<char>(byte);
      break;
    case '\b':
      out += 'b';
      break;
    case '\f':
      out += 'f';
      break;
    case '\n':
      out += 'n';
      break;
    case '\r':
      out += 'r';
      break;
    case '\t':
      out += 't';
      break;
    default:
      out += "u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    run = ++pos;
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

}  // namespace

void append_json_real(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x > 0 ? "Infinity" : "-Infinity";
  } else {
    append_real_text(out, x);
  }
}

namespace {

// An array or object whose elements are being written.
struct OpenContainer {
  const JsonArray* array = nullptr;  // exactly one of array and object is set
  const JsonObject* object = nullptr;
  std::size_t next = 0;  // index of the element to write next
};

// Writes a scalar completely; for a non-empty container writes its opening
// bracket and pushes it.
void open_value(std::string& out, const JsonValue& value,
                std::vector<OpenContainer>& open) {
  switch (value.data.index()) {
  case 0:
    out += "null";
    break;
  case 1:
    out += *value.as_bool() ? "true" : "false";
    break;
  case 2:
    out += value.as_integer()->digits;
    break;
  case 3:
    append_json_real(out, *value.as_real());
    break;
  case 4:
    append_string(out, *value.as_string());
    break;
  case 5:
    if (value.as_array()->empty()) {
      out += "[]";
    } else {
      out += '[';
      open.push_back({.array = value.as_array()});
    }
    break;
  case 6:
    if (value.as_object()->empty()) {
      out += "{}";
    } else {
      out += '{';
      open.push_back({.object = value.as_object()});
    }
    break;
  }
}

// The fast path for the values the documents are made of: seconds rounded
// to 6 places. When x is the double nearest to k / 10^6 for an integer k of
// at most 15 digits, that decimal is x's shortest text: two different
// decimals of 15 or fewer significant digits never read as the same double.
// Returns false, writing nothing, for every other x.
bool append_micro_multiple(std::string& out, double x) {
  const double magnitude = std::fabs(x);
  if (!(magnitude >= 1e-4 && magnitude < 1e9)) {
    return false;
  }
  const double scaled = magnitude * 1e6;
  const auto k = static_cast<std::uint64_t>(scaled);
  if (static_cast<double>(k) != scaled ||
      static_cast<double>(k) / 1e6 != magnitude) {
    return false;
  }
  if (x < 0) {
    out += '-';
  }
  char text[24];
  const std::uint64_t whole = k / 1000000;
  std::uint64_t fraction = k % 1000000;
  out.append(text, std::to_chars(text, text + sizeof text, whole).ptr);
  out += '.';
  if (fraction == 0) {
    out += '0';
    return true;
  }
  int places = 6;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char* const digits_end = text + places;
  std::uint64_t rest = fraction;
  for (char* p = digits_end; p != text;) {
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  out.append(text, digits_end);
  return true;
}

}  // namespace

std::size_t utf8_length(std::string_view text, std::size_t pos) {
  const std::size_t left = text.size() - pos;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0;
    if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90;
    if (lead == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i)))
      return 0;
  }
  return length;
}

JsonValue json_integer(long long value) {
  return JsonInteger{std::to_string(value)};
}

const JsonValue* find_member(const JsonObject& object, std::string_view name) {
  for (const JsonMember& m : object) {
    if (m.name == name) {
      return &m.value;
    }
  }
  return nullptr;
}

void set_member(JsonObject& object, std::string_view name, JsonValue value) {
  for (JsonMember& m : object) {
    if (m.name == name) {
      m.value = std::move(value);
      return;
    }
  }
  object.push_back({std::string(name), std::move(value)});
}

std::string to_json_text(const JsonValue& value) {
  std::string out;
  std::vector<OpenContainer> open;
  open_value(out, value, open);
  while (!open.empty()) {
    OpenContainer& top = open.back();
    const std::size_t size =
        top.array != nullptr ? top.array->size() : top.object->size();
    if (top.next == size) {
      out += top.array != nullptr ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next > 0) {
      out += ", ";
    }
    const std::size_t index = top.next++;
    // open_value may grow `open`, so `top` is not used after it.
    if (top.array != nullptr) {
      open_value(out, (*top.array)[index], open);
    } else {
      const JsonMember& member = (*top.object)[index];
      append_string(out, member.name);
      out += ": ";
      open_value(out, member.value, open);
    }
  }
  return out;
}

void append_real_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (append_micro_multiple(out, x)) {
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form,
  // "-d.ddde-05", and are then laid out the way the host expects.
  char sci[32];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific)
          .ptr;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') {
      digits[count++] = *p;
    }
  }
  ++p;  // the 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign, always written by to_chars
  int exponent = 0;
  std::from_chars(p, end, exponent);
  if (negative_exponent) {
    exponent = -exponent;
  }

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(count));
    } else if (count <= exponent + 1) {
      out.append(digits, static_cast<std::size_t>(count));
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits + exponent + 1,
                 static_cast<std::size_t>(count - exponent - 1));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(count - 1));
  }
  out += negative_exponent ? "e-" : "e+";
  const int magnitude = negative_exponent ? -exponent : exponent;
  if (magnitude < 10) {
    out += '0';
  }
  char text[4];
  out.append(text, std::to_chars(text, text + sizeof text, magnitude).ptr);
}

}  // namespace qs
