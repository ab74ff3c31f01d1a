// Fuzzes the request reader and the JSON writer together.
//
// For every text the reader accepts:
// - the value has the shape the reader promises: nesting within
//   kMaxJsonDepth, integers in canonical form of at most 4300 digits, unique
//   member names, strings of UTF-8 (with the three-byte form of a surrogate
//   that an escape may give);
// - white space around the text changes nothing;
// - when every string is well-formed UTF-8, the writer's text reads back to
//   an equal value (reals compared bit for bit) and is written again as the
//   same text; when a string is not, the writer refuses it with an Error.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using qs::JsonArray;
using qs::JsonInteger;
using qs::JsonObject;
using qs::JsonValue;

bool is_canonical_integer(const std::string& digits) {
  std::string_view d = digits;
  if (!d.empty() && d.front() == '-') {
    d.remove_prefix(1);
    if (d == "0") {
      return false;  // integers carry no sign of zero
    }
  }
  if (d.empty() || d.size() > 4300 || (d.size() > 1 && d.front() == '0')) {
    return false;
  }
  for (char c : d) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Checks the reader's promises on `value` (see the top of the file) and
// gives whether all of its strings are well-formed UTF-8.
bool check_shape(const JsonValue& value) {
  bool writable = true;
  // Explicit stack: (value, depth of the containers around it).
  std::vector<std::pair<const JsonValue*, std::size_t>> todo = {{&value, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (const JsonInteger* integer = v->as_integer()) {
      QS_FUZZ_CHECK(is_canonical_integer(integer->digits));
    } else if (const std::string* s = v->as_string()) {
      QS_FUZZ_CHECK(qs::fuzz::is_valid_utf8(*s, /*surrogates=*/true));
      writable = writable && qs::fuzz::is_valid_utf8(*s);
    } else if (const JsonArray* array = v->as_array()) {
      QS_FUZZ_CHECK(depth < qs::kMaxJsonDepth);
      for (const JsonValue& element : *array) {
        todo.push_back({&element, depth + 1});
      }
    } else if (const JsonObject* object = v->as_object()) {
      QS_FUZZ_CHECK(depth < qs::kMaxJsonDepth);
      for (std::size_t i = 0; i < object->size(); ++i) {
        const std::string& name = (*object)[i].name;
        QS_FUZZ_CHECK(qs::fuzz::is_valid_utf8(name, /*surrogates=*/true));
        writable = writable && qs::fuzz::is_valid_utf8(name);
        // Quadratic, but objects within the length limit stay small.
        for (std::size_t j = 0; j < i; ++j) {
          QS_FUZZ_CHECK((*object)[j].name != name);
        }
        todo.push_back({&(*object)[i].value, depth + 1});
      }
    }
  }
  return writable;
}

bool same_value(const JsonValue& a, const JsonValue& b) {
  std::vector<std::pair<const JsonValue*, const JsonValue*>> todo = {{&a, &b}};
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x->data.index() != y->data.index()) {
      return false;
    }
    if (const bool* flag = x->as_bool()) {
      if (*flag != *y->as_bool()) {
        return false;
      }
    } else if (const JsonInteger* integer = x->as_integer()) {
      if (integer->digits != y->as_integer()->digits) {
        return false;
      }
    } else if (const double* real = x->as_real()) {
      if (std::memcmp(real, y->as_real(), sizeof(double)) != 0) {
        return false;
      }
    } else if (const std::string* s = x->as_string()) {
      if (*s != *y->as_string()) {
        return false;
      }
    } else if (const JsonArray* array = x->as_array()) {
      const JsonArray& other = *y->as_array();
      if (array->size() != other.size()) {
        return false;
      }
      for (std::size_t i = 0; i < array->size(); ++i) {
        todo.push_back({&(*array)[i], &other[i]});
      }
    } else if (const JsonObject* object = x->as_object()) {
      const JsonObject& other = *y->as_object();
      if (object->size() != other.size()) {
        return false;
      }
      for (std::size_t i = 0; i < object->size(); ++i) {
        if ((*object)[i].name != other[i].name) {
          return false;
        }
        todo.push_back({&(*object)[i].value, &other[i].value});
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<JsonValue> value = qs::read_json(text);
  if (!value) {
    return 0;
  }
  const bool writable = check_shape(*value);

  const std::string padded = " \t\r\n" + std::string(text) + "\n\r\t ";
  const std::optional<JsonValue> padded_value = qs::read_json(padded);
  QS_FUZZ_CHECK(padded_value.has_value());
  QS_FUZZ_CHECK(same_value(*value, *padded_value));

  std::string written;
  try {
    written = qs::to_json_text(*value);
  } catch (const qs::Error&) {
    QS_FUZZ_CHECK(!writable);
    return 0;
  }
  QS_FUZZ_CHECK(writable);
  QS_FUZZ_CHECK(qs::fuzz::is_valid_utf8(written));
  QS_FUZZ_CHECK(written.find('\n') == std::string::npos);

  const std::optional<JsonValue> reread = qs::read_json(written);
  QS_FUZZ_CHECK(reread.has_value());
  QS_FUZZ_CHECK(same_value(*value, *reread));
  QS_FUZZ_CHECK(qs::to_json_text(*reread) == written);
  return 0;
}
