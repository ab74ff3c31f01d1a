#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/real.h"
#include "base/unicode.h"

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

// The length of the UTF-8 character at text[pos] >= 0x80. Throws Error for
// an encoded surrogate and for any byte sequence that is not UTF-8.
std::size_t checked_sequence_length(std::string_view text, std::size_t pos) {
  const Utf8Char c = decode_utf8(text, pos);
  switch (c.form) {
  case Utf8Form::kWellFormed:
    return c.length;
  case Utf8Form::kSurrogate:
    // The form the request reader keeps for an escaped lone surrogate.
    throw_unencodable("unpaired surrogate U+", c.code_point, 4);
  case Utf8Form::kIllFormed:
    break;
  }
  throw_unencodable("invalid UTF-8 byte 0x",
                    static_cast<unsigned char>(text[pos]), 2);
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

}  // namespace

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

}  // namespace qs
