#include "app/json_reader.h"
namespace qs {
std::optional<JsonValue> read_json(std::string_view) { return std::nullopt; }
}  // namespace qs
