// Number and flag coercion: how the request's values become reals and flags.
#ifndef QS_REQUEST_COERCION_H_
#define QS_REQUEST_COERCION_H_

#include <optional>

#include "json/value.h"

namespace qs {

// Number coercion. A real gives itself, an integer the nearest double, true
// 1.0 and false 0.0, a string its literal's value (parse_real_literal);
// everything else (and an absent value) gives `fallback`. Throws Error for an
// integer whose magnitude rounds beyond the largest finite double.
[[nodiscard]] std::optional<double> _to_float(const JsonValue* value,
                                              std::optional<double> fallback);

// Flag coercion. true and false give themselves; a string gives true exactly
// for "1", "true", "yes" and "on" (trimmed, ASCII case ignored) and false
// otherwise; everything else, an absent value included, gives `fallback`.
[[nodiscard]] bool _to_bool(const JsonValue* value, bool fallback = false);

}  // namespace qs

#endif  // QS_REQUEST_COERCION_H_
