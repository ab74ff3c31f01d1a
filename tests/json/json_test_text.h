// A compact text of a JsonValue for the request tests, independent of the
// document writer: it tells integers (5) from reals (5.0, -0.0, nan, inf),
// writes the shortest digits of a real so that a wrong rounding shows, and
// shows every byte of a string that is not printable ASCII as \xHH.
#ifndef QS_TESTS_APP_JSON_TEST_TEXT_H_
#define QS_TESTS_APP_JSON_TEST_TEXT_H_

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "json/value.h"

namespace qs {

inline void append_test_text(std::string& out, const JsonValue& value);

inline void append_test_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
}

inline void append_test_text(std::string& out, const JsonValue& value) {
  if (value.is_null()) {
    out += "null";
  } else if (const bool* b = value.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const JsonInteger* i = value.as_integer()) {
    out += i->digits;
  } else if (const double* d = value.as_real()) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
    const std::string_view digits(
        buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += digits;
    if (digits.find_first_of(".ena") == std::string_view::npos)
      out += ".0";
  } else if (const std::string* s = value.as_string()) {
    append_test_string(out, *s);
  } else if (const JsonArray* a = value.as_array()) {
    out += '[';
    for (std::size_t k = 0; k < a->size(); ++k) {
      if (k > 0)
        out += ',';
      append_test_text(out, (*a)[k]);
    }
    out += ']';
  } else if (const JsonObject* o = value.as_object()) {
    out += '{';
    for (std::size_t k = 0; k < o->size(); ++k) {
      if (k > 0)
        out += ',';
      append_test_string(out, (*o)[k].name);
      out += ':';
      append_test_text(out, (*o)[k].value);
    }
    out += '}';
  }
}

inline std::string test_text(const JsonValue& value) {
  std::string out;
  append_test_text(out, value);
  return out;
}

}  // namespace qs

#endif  // QS_TESTS_APP_JSON_TEST_TEXT_H_
