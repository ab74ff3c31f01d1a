// The JSON value that the request is read into and the documents are built
// from, and its one-line text form.
#ifndef QS_JSON_VALUE_H_
#define QS_JSON_VALUE_H_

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

}  // namespace qs

#endif  // QS_JSON_VALUE_H_
