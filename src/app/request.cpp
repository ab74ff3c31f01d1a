#include "app/request.h"
namespace qs {
Payload parse_payload(const std::optional<std::string>&) { return {}; }
Request normalize_request(const Payload&) { return {}; }
std::optional<std::string> hint_path(const std::optional<JsonValue>&) { return std::nullopt; }
}  // namespace qs
