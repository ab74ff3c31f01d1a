// The JSON value that the request is read into and the documents are built
// from, and its one-line text form.
#ifndef QS_RESULT_JSON_H_
#define QS_RESULT_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qs {

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in insertion order; names are unique once built by the reader or
// by set_member.
using JsonObject = std::vector<JsonMember>;

// An integer of any size, held as its canonical decimal text: an optional
// "-", then digits without leading zeros; zero is always "0".
struct JsonInteger {
  std::string digits;
  friend bool operator==(const JsonInteger&, const JsonInteger&) = default;
};

// Strings are byte strings meant to hold UTF-8. They may also hold what the
// writer refuses: the three-byte form of an unpaired surrogate (from a \ud800
// escape in the request) or bytes that are not UTF-8 at all (from a
// command-line word).
struct JsonValue {
  std::variant<std::nullptr_t, bool, JsonInteger, double, std::string,
               JsonArray, JsonObject>
      data;  // null; no initializer here, it would need JsonMember complete

  // Defined below JsonMember: their bodies need it complete.
  JsonValue() = default;
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  JsonValue(JsonInteger i);
  JsonValue(double d);
  JsonValue(std::string s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  bool is_null() const { return data.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const JsonInteger* as_integer() const {
    return std::get_if<JsonInteger>(&data);
  }
  const double* as_real() const { return std::get_if<double>(&data); }
  const std::string* as_string() const {
    return std::get_if<std::string>(&data);
  }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data); }
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : data(b) {}
inline JsonValue::JsonValue(JsonInteger i) : data(std::move(i)) {}
inline JsonValue::JsonValue(double d) : data(d) {}
inline JsonValue::JsonValue(std::string s) : data(std::move(s)) {}
inline JsonValue::JsonValue(const char* s) : data(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : data(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : data(std::move(o)) {}

// An integer value from a machine integer.
JsonValue json_integer(long long value);

// The member's value, or nullptr when the object has no such member.
const JsonValue* find_member(const JsonObject& object, std::string_view name);

// Gives the member `name` the value: in its place when it exists, else as a
// new last member.
void set_member(JsonObject& object, std::string_view name, JsonValue value);

// The length of the well-formed UTF-8 character that starts at text[pos],
// a byte of 0x80 or above, or 0 when none does: overlong forms, encoded
// surrogates, code points above U+10FFFF and cut-off sequences are not
// well formed.
[[nodiscard]] std::size_t utf8_length(std::string_view text, std::size_t pos);

// The one-line JSON text of a value: members "name": value joined by ", ",
// strings with the escapes of the documents and every other character as it
// is, reals by real_text with NaN/Infinity/-Infinity bare. Throws Error when a
// string is not valid UTF-8 (an unpaired surrogate included), naming what
// could not be encoded.
[[nodiscard]] std::string to_json_text(const JsonValue& value);

// Appends the real-number text of `x` to `out`: the shortest digits that
// read back to `x`, positional for 1e-4 <= |x| < 1e16 (-30.0, 0.001), else
// scientific (5e-05, 1.5e-05, 1e+16); -0.0, nan, inf and -inf. real_text
// (app/values.h) gives the same text as a value.
void append_real_text(std::string& out, double x);

// Appends the JSON text of a real: its real-number text, or NaN, Infinity
// and -Infinity, bare.
void append_json_real(std::string& out, double x);

}  // namespace qs

#endif  // QS_RESULT_JSON_H_
