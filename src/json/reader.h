// Reads JSON text into a JsonValue: RFC 8259 plus the bare words NaN,
// Infinity and -Infinity, integers exact at any size.
#ifndef QS_JSON_READER_H_
#define QS_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace qs {

// Arrays and objects nested deeper than this make the text invalid.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// The value of the text, or nullopt when the text is not valid: not UTF-8,
// malformed, nested beyond kMaxJsonDepth, an integer of more than 4300
// digits, or anything after the value but space, tab, LF and CR. A repeated
// member name keeps its first place and takes the last value.
[[nodiscard]] std::optional<JsonValue> read_json(std::string_view text);

}  // namespace qs

#endif  // QS_JSON_READER_H_
