// Tested by request_test.cpp.
//
// Reading the request never reports anything: a payload or a member that
// cannot be used leaves its defaults in place, and only the echoes in the
// result document show what was read. The one exception is an integer too
// large for a double in a setting that is used as a number; number coercion
// throws for it and the run's catch-all reports it.
#include "app/request.h"

#include <exception>
#include <utility>

#include "app/json_reader.h"
#include "app/values.h"

namespace qs {
namespace {

const JsonObject kEmptyObject;

// The member `name` of `object` when it is an object, else an empty object.
const JsonObject& object_member(const JsonObject& object,
                                std::string_view name) {
  const JsonValue* member = find_member(object, name);
  if (member == nullptr)
    return kEmptyObject;
  const JsonObject* inner = member->as_object();
  return inner != nullptr ? *inner : kEmptyObject;
}

// Number coercion with the option's default as fallback, then its lower
// bound. The comparison keeps the bound unless the value lies strictly above
// it, so nan and -inf give the bound and -0.0 gives the bound 0.0.
double bounded_setting(const JsonObject& options, std::string_view key,
                       std::optional<double> lower_bound) {
  const double fallback = default_real(key);
  const double value =
      _to_float(find_member(options, key), fallback).value_or(fallback);
  if (!lower_bound)
    return value;
  return value > *lower_bound ? value : *lower_bound;
}

// The member's value unchanged, or `absent` when there is no such member.
JsonValue echoed(const JsonObject& object, std::string_view name,
                 JsonValue absent) {
  const JsonValue* member = find_member(object, name);
  return member != nullptr ? *member : std::move(absent);
}

}  // namespace

Payload parse_payload(const std::optional<std::string>& payload_str) {
  if (!payload_str || payload_str->empty())
    return {};
  try {
    std::optional<JsonValue> value = read_json(*payload_str);
    if (!value)
      return {};
    JsonObject* request = std::get_if<JsonObject>(&value->data);
    if (request == nullptr)
      return {};
    Payload payload;
    payload.options = object_member(*request, "options");
    payload.payload = std::move(*request);
    return payload;
  } catch (const std::exception&) {
    // Running out of memory on a huge payload is one more unusable payload.
    return {};
  }
}

Request normalize_request(const Payload& payload) {
  const JsonObject& options = payload.options;
  Request request;
  DetectionSettings& settings = request.settings;
  settings.threshold_db = bounded_setting(options, "thresholdDb", std::nullopt);
  settings.min_silence_ms = bounded_setting(options, "minSilenceMs", 1.0);
  settings.in_padding_ms = bounded_setting(options, "inPaddingMs", 0.0);
  settings.out_padding_ms = bounded_setting(options, "outPaddingMs", 0.0);
  settings.merge_gap_ms = bounded_setting(options, "mergeGapMs", 0.0);
  settings.min_keep_ms = bounded_setting(options, "minKeepMs", 0.0);
  if (const JsonValue* mode = find_member(options, "detectorMode")) {
    settings.detector_mode = *mode;  // any kind, null included
  }
  settings.max_logging = _to_bool(find_member(options, "maxLogging"), false);
  settings.auto_tune = _to_bool(find_member(options, "autoTune"), false);
  settings.use_work_area = _to_bool(find_member(options, "useWorkArea"), false);

  const JsonObject& range = object_member(payload.payload, "analysisRange");
  AnalysisRange& analysis = request.analysis_range;
  analysis.start =
      _to_float(find_member(range, "startSeconds"), 0.0).value_or(0.0);
  analysis.end = _to_float(find_member(range, "endSeconds"), std::nullopt);
  analysis.duration =
      _to_float(find_member(range, "durationSeconds"), std::nullopt);

  // Echoed only, so every value keeps its kind and its digits.
  const JsonObject& work_area = object_member(payload.payload, "workArea");
  request.work_area_info = {
      {"enabled", _to_bool(find_member(work_area, "enabled"), false)},
      {"hasRange", _to_bool(find_member(work_area, "hasRange"), false)},
      {"startSeconds", echoed(work_area, "startSeconds", nullptr)},
      {"endSeconds", echoed(work_area, "endSeconds", nullptr)},
      {"durationSeconds",
       echoed(work_area, "durationSeconds", json_integer(0))},
  };

  if (const JsonValue* hint = find_member(payload.payload, "ffmpegPath")) {
    request.ffmpeg_hint = *hint;
  }
  return request;
}

std::optional<std::string> hint_path(const std::optional<JsonValue>& hint) {
  // Only a non-empty text names a program. The values that mean "no hint"
  // (null, false, 0, 0.0, "", [] and {}) give nothing, and so does every
  // other kind: a number, true or a filled array or object is no path and
  // is passed over rather than started.
  if (!hint)
    return std::nullopt;
  const std::string* text = hint->as_string();
  if (text == nullptr || text->empty())
    return std::nullopt;
  return *text;
}

}  // namespace qs
