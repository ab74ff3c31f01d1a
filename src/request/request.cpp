// Tested by request_test.cpp.
//
// Reading the request never reports anything: a payload or a member that
// cannot be used leaves its defaults in place, and only the echoes in the
// result document show what was read. The one exception is an integer too
// large for a double in a setting that is used as a number; number coercion
// throws for it and the run's catch-all reports it.
//
// The echoed values (detectorMode, the work-area members, ffmpegPath) may be
// as large as the payload. The normalisation is written once over an object
// type that is either const, when the values are copied, or not, when they
// are moved out of a payload the caller hands over.
#include "request/request.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "json/reader.h"
#include "json/value.h"
#include "request/coercion.h"

namespace qs {
namespace {

// The same constness as `Object`, which is JsonObject or const JsonObject.
template <typename Object, typename T>
using WithConstnessOf = std::conditional_t<std::is_const_v<Object>, const T, T>;

// The member `name` of `object`, or nullptr.
template <typename Object>
WithConstnessOf<Object, JsonValue>* member_of(Object& object,
                                              std::string_view name) {
  for (auto& member : object) {
    if (member.name == name)
      return &member.value;
  }
  return nullptr;
}

// The member `name` of `object` when that is an object, else nullptr: a
// group that is absent or of another kind counts as empty.
template <typename Object>
WithConstnessOf<Object, JsonObject>* group_of(Object& object,
                                              std::string_view name) {
  auto* member = member_of(object, name);
  return member != nullptr ? std::get_if<JsonObject>(&member->data) : nullptr;
}

// A member of a group that may be absent, as number and flag coercion take it.
const JsonValue* find_in(const JsonObject* group, std::string_view name) {
  return group != nullptr ? find_member(*group, name) : nullptr;
}

// The member's value unchanged, or `absent` when there is none. Moved out of
// a non-const object; std::move of a const value copies it.
template <typename Object>
JsonValue echoed(Object* group, std::string_view name, JsonValue absent) {
  if (group == nullptr)
    return absent;
  auto* member = member_of(*group, name);
  return member != nullptr ? JsonValue(std::move(*member)) : std::move(absent);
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

// `P` is Payload or const Payload.
template <typename P>
Request normalize(P& payload) {
  auto& options = payload.options;
  Request request;
  DetectionSettings& settings = request.settings;
  settings.threshold_db = bounded_setting(options, "thresholdDb", std::nullopt);
  settings.min_silence_ms = bounded_setting(options, "minSilenceMs", 1.0);
  settings.in_padding_ms = bounded_setting(options, "inPaddingMs", 0.0);
  settings.out_padding_ms = bounded_setting(options, "outPaddingMs", 0.0);
  settings.merge_gap_ms = bounded_setting(options, "mergeGapMs", 0.0);
  settings.min_keep_ms = bounded_setting(options, "minKeepMs", 0.0);
  // Any kind, null included; "silence" only when absent.
  settings.detector_mode =
      echoed(&options, "detectorMode", settings.detector_mode);
  settings.max_logging = _to_bool(find_member(options, "maxLogging"), false);
  settings.auto_tune = _to_bool(find_member(options, "autoTune"), false);
  settings.use_work_area = _to_bool(find_member(options, "useWorkArea"), false);
  // Only the exact texts "noise" and "speech" select those methods; "volume",
  // any other text and any other kind keep today's method.
  const JsonValue* method = find_member(options, "autoTuneMethod");
  const std::string* method_text =
      method != nullptr ? method->as_string() : nullptr;
  if (method_text != nullptr && *method_text == "noise") {
    settings.auto_tune_method = AutoTuneMethod::kNoise;
  } else if (method_text != nullptr && *method_text == "speech") {
    settings.auto_tune_method = AutoTuneMethod::kSpeech;
  }
  settings.audio_only = _to_bool(find_member(options, "audioOnly"), false);
  settings.split_into_windows =
      _to_bool(find_member(options, "parallel"), false);
  settings.progress_events =
      _to_bool(find_member(options, "progressEvents"), false);

  const JsonObject* range =
      group_of(std::as_const(payload.payload), "analysisRange");
  AnalysisRange& analysis = request.analysis_range;
  analysis.start = _to_float(find_in(range, "startSeconds"), 0.0).value_or(0.0);
  analysis.end = _to_float(find_in(range, "endSeconds"), std::nullopt);
  analysis.duration =
      _to_float(find_in(range, "durationSeconds"), std::nullopt);

  // Echoed only, so every value keeps its kind and its digits.
  auto* work_area = group_of(payload.payload, "workArea");
  request.work_area_info = {
      {"enabled", _to_bool(find_in(work_area, "enabled"), false)},
      {"hasRange", _to_bool(find_in(work_area, "hasRange"), false)},
      {"startSeconds", echoed(work_area, "startSeconds", nullptr)},
      {"endSeconds", echoed(work_area, "endSeconds", nullptr)},
      {"durationSeconds",
       echoed(work_area, "durationSeconds", json_integer(0))},
  };

  if (auto* hint = member_of(payload.payload, "ffmpegPath")) {
    request.ffmpeg_hint = std::move(*hint);
  }
  return request;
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
    for (auto it = request->begin(); it != request->end(); ++it) {
      if (it->name != "options")
        continue;
      if (JsonObject* options = std::get_if<JsonObject>(&it->value.data)) {
        payload.options = std::move(*options);
        request->erase(it);
      }
      break;
    }
    payload.payload = std::move(*request);
    return payload;
  } catch (const std::exception&) {
    // Running out of memory on a huge payload is one more unusable payload.
    return {};
  }
}

Request normalize_request(const Payload& payload) {
  return normalize(payload);
}

Request normalize_request(Payload&& payload) {
  return normalize(payload);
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
