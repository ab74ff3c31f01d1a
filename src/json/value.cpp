/*
 * Makes integer values from machine integers and finds or sets object members by a linear scan
 * from the front.
 */
#include "json/value.h"

#include <string>

namespace qs {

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
  // Growing the vector may move the members, so pointers from an earlier find_member can dangle
  // after this.
  object.push_back({std::string(name), std::move(value)});
}

}  // namespace qs
