// The JSON text of a value, as the documents write it.
#ifndef QS_JSON_WRITER_H_
#define QS_JSON_WRITER_H_

#include <string>

#include "base/real.h"
#include "json/value.h"

namespace qs {

// The one-line JSON text of a value: members "name": value joined by ", ",
// strings with the escapes of the documents and every other character as it
// is, reals by real_text with NaN/Infinity/-Infinity bare. Throws Error when a
// string is not valid UTF-8 (an unpaired surrogate included), naming what
// could not be encoded.
[[nodiscard]] std::string to_json_text(const JsonValue& value);

// Appends the JSON text of a real: its real-number text, or NaN, Infinity
// and -Infinity, bare.
void append_json_real(std::string& out, double x);

}  // namespace qs

#endif  // QS_JSON_WRITER_H_
