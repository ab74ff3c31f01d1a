// The request of one run, read from the payload text.
#ifndef QS_REQUEST_REQUEST_H_
#define QS_REQUEST_REQUEST_H_

#include <optional>
#include <string>

#include "json/value.h"
#include "request/settings.h"

namespace qs {

struct Payload {
  JsonObject payload;  // the request; empty when unusable
  JsonObject options;  // its options member when an object, else empty
};

// Never fails: an absent, empty, invalid or non-object text gives two empty
// objects. An options member that is an object moves out of `payload` into
// `options`, so that a large one is never held twice.
[[nodiscard]] Payload parse_payload(
    const std::optional<std::string>& payload_str);

struct Request {
  DetectionSettings settings;
  AnalysisRange analysis_range;
  JsonObject work_area_info = default_work_area_info();
  std::optional<JsonValue> ffmpeg_hint;  // the ffmpegPath member, any kind
};

// Sets the request from the payload, in the fixed order. Throws Error only
// for an integer too large for a double in a numeric setting or the
// analysis range. The second form moves the echoed values out of `payload`
// instead of copying them.
[[nodiscard]] Request normalize_request(const Payload& payload);
[[nodiscard]] Request normalize_request(Payload&& payload);

// The hint as the locator takes it: a text is a path; the kinds that count
// as no hint, and every other kind, give nullopt.
[[nodiscard]] std::optional<std::string> hint_path(
    const std::optional<JsonValue>& hint);

}  // namespace qs

#endif  // QS_REQUEST_REQUEST_H_
