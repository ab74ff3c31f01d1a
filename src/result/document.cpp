#include "result/document.h"

#include <cmath>

#include "result/output.h"

namespace qs {
namespace {

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

constexpr int kSecondsPlaces = 6;

JsonValue rounded(double seconds) { return decimal_round(seconds, kSecondsPlaces); }

JsonValue rounded_or_null(const std::optional<double>& seconds) {
  if (!seconds) return nullptr;
  return rounded(*seconds);
}

JsonValue options_object(const DetectionSettings& s) {
  return JsonObject{{"thresholdDb", s.threshold_db},
                    {"minSilenceMs", s.min_silence_ms},
                    {"inPaddingMs", s.in_padding_ms},
                    {"outPaddingMs", s.out_padding_ms},
                    {"mergeGapMs", s.merge_gap_ms},
                    {"minKeepMs", s.min_keep_ms},
                    {"detectorMode", s.detector_mode},
                    {"maxLogging", s.max_logging},
                    {"useWorkArea", s.use_work_area},
                    {"autoTune", s.auto_tune}};
}

// The record arrives with its values rounded already.
JsonValue auto_tune_object(const AutoTuneResult& r) {
  JsonValue mean = nullptr;
  if (r.measured_mean_db) mean = *r.measured_mean_db;
  return JsonObject{{"measuredMeanDb", std::move(mean)},
                    {"appliedThresholdDb", r.applied_threshold_db},
                    {"logic", r.logic}};
}

}  // namespace

Segments build_segments(const std::vector<TimeRange>& silences,
                        double offset_seconds) {
  Segments out;
  out.ranges_seconds.reserve(silences.size());
  out.segments.reserve(silences.size());
  for (const TimeRange& range : silences) {
    const double global_start = range.start + offset_seconds;
    const double global_end = range.end + offset_seconds;
    // An ordinary comparison: a NaN on either side keeps the range.
    if (global_end <= global_start) continue;
    const double duration = global_end - global_start;
    const double start = decimal_round(global_start, kSecondsPlaces);
    const double end = decimal_round(global_end, kSecondsPlaces);
    out.ranges_seconds.push_back(JsonArray{start, end});
    out.segments.push_back(JsonObject{
        {"id", json_integer(static_cast<long long>(out.segments.size()) + 1)},
        {"startSeconds", start},
        {"endSeconds", end},
        {"durationSeconds", decimal_round(duration, kSecondsPlaces)}});
    out.total += duration;
  }
  return out;
}

JsonValue build_response(const std::string& input_file,
                         const std::vector<TimeRange>& silences,
                         const AnalysisRange& analysis_range,
                         const JsonObject& work_area_info,
                         const DetectionSettings& settings,
                         const std::optional<AutoTuneResult>& auto_tune_result) {
  Segments built = build_segments(silences, analysis_range.start);
  const std::size_t count = built.ranges_seconds.size();

  bool starts_with_silence = false;
  if (count > 0) {
    const double first_start =
        *(*built.ranges_seconds.front().as_array())[0].as_real();
    starts_with_silence = std::fabs(first_start - analysis_range.start) <= 0.001;
  }
  const std::string message =
      count == 0 ? std::string("No silent ranges detected")
                 : "Silent ranges detected: " + std::to_string(count);

  JsonValue range_duration = rounded_or_null(analysis_range.duration);
  JsonObject analysis_range_info{{"startSeconds", rounded(analysis_range.start)},
                                 {"endSeconds", rounded_or_null(analysis_range.end)},
                                 {"durationSeconds", range_duration}};

  const JsonValue count_value = json_integer(static_cast<long long>(count));
  JsonObject document;
  document.reserve(13);
  document.push_back({"ok", true});
  document.push_back({"message", message});
  document.push_back({"path", input_file});
  document.push_back({"silenceRanges", std::move(built.ranges_seconds)});
  document.push_back({"startsWithSilence", starts_with_silence});
  document.push_back({"segments", std::move(built.segments)});
  document.push_back({"analysisRange", std::move(analysis_range_info)});
  document.push_back({"workArea", work_area_info});
  document.push_back({"summary", JsonObject{{"segmentCount", count_value},
                                            {"totalDurationSeconds", rounded(built.total)},
                                            {"analysisDurationSeconds", range_duration}}});
  document.push_back({"stats", JsonObject{{"detectedSilenceCount", count_value}}});
  document.push_back({"options", options_object(settings)});
  document.push_back({"warnings", JsonArray{}});
  if (auto_tune_result) {
    document.push_back({"autoTuneResult", auto_tune_object(*auto_tune_result)});
  }
  return document;
}

JsonValue failure_document(std::string_view message) {
  return JsonObject{{"ok", false}, {"message", std::string(message)}};
}

std::string document_line(const JsonValue& document) {
  std::string line = to_json_text(document);
  line += kLineEnd;
  return line;
}

void write_document(const JsonValue& document) {
  write_standard_output(document_line(document));
}

}  // namespace qs
