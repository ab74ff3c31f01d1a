#include "result/document.h"

#include <cmath>

#include "base/real.h"
#include "json/writer.h"
#include "os/standard_streams.h"

namespace qs {
namespace {

constexpr int kSecondsPlaces = 6;

JsonValue rounded(double seconds) {
  return decimal_round(seconds, kSecondsPlaces);
}

// An end or duration that is not known is written as null, which keeps it apart from a real 0.0.
JsonValue rounded_or_null(const std::optional<double>& seconds) {
  if (!seconds)
    return nullptr;
  return rounded(*seconds);
}

// The settings are echoed as they stand, without the rounding that seconds get; `detector_mode`
// keeps whatever kind of value it has.
JsonValue options_object(const DetectionSettings& s) {
  return JsonObject{
      {"thresholdDb", s.threshold_db},   {"minSilenceMs", s.min_silence_ms},
      {"inPaddingMs", s.in_padding_ms},  {"outPaddingMs", s.out_padding_ms},
      {"mergeGapMs", s.merge_gap_ms},    {"minKeepMs", s.min_keep_ms},
      {"detectorMode", s.detector_mode}, {"maxLogging", s.max_logging},
      {"useWorkArea", s.use_work_area},  {"autoTune", s.auto_tune}};
}

// The record arrives with its values rounded already.
JsonValue auto_tune_object(const AutoTuneResult& r) {
  // Starts as null so that the member is present even when no mean was measured.
  JsonValue mean = nullptr;
  if (r.measured_mean_db)
    mean = *r.measured_mean_db;
  return JsonObject{{"measuredMeanDb", std::move(mean)},
                    {"appliedThresholdDb", r.applied_threshold_db},
                    {"logic", r.logic}};
}

// One kept range in host time: start and end after rounding, the duration
// from the unrounded ends, rounded.
struct KeptRange {
  double start;
  double end;
  double duration;
};

struct KeptRanges {
  std::vector<KeptRange> ranges;
  double total = 0.0;  // sum of the unrounded durations
};

KeptRanges keep_ranges(const std::vector<TimeRange>& silences,
                       double offset_seconds) {
  KeptRanges kept;
  // An upper bound: ranges skipped below only leave spare room.
  kept.ranges.reserve(silences.size());
  for (const TimeRange& range : silences) {
    // The ends are compared after the shift because adding a large offset can make them equal:
    // 0.25 and 0.5 moved by 1e16 both become 1e16, and the range is dropped.
    const double global_start = range.start + offset_seconds;
    const double global_end = range.end + offset_seconds;
    // An ordinary comparison: a NaN on either side keeps the range.
    if (global_end <= global_start)
      continue;
    // Taken before rounding, so it can differ from the difference of the written ends: 0.0000004
    // to 1.0000006 is written as 0.0 and 1.000001, but its duration of 1.0000002 as 1.0.
    const double duration = global_end - global_start;
    kept.ranges.push_back({decimal_round(global_start, kSecondsPlaces),
                           decimal_round(global_end, kSecondsPlaces),
                           decimal_round(duration, kSecondsPlaces)});
    // Three ranges of 0.0000004 s each show a duration of 0.0, yet add up to 0.0000012, which is
    // written as 0.000001.
    kept.total += duration;
  }
  return kept;
}

// The names of the two arrays that grow with the number of ranges.
constexpr std::string_view kSilenceRanges = "silenceRanges";
// document_frame stores the arrays under these constants and result_document_line looks for the
// same ones, so the two cannot drift apart.
constexpr std::string_view kSegments = "segments";

// [start, end] for each kept range.
JsonArray silence_range_pairs(const KeptRanges& kept) {
  JsonArray pairs;
  pairs.reserve(kept.ranges.size());
  for (const KeptRange& range : kept.ranges)
    pairs.push_back(JsonArray{range.start, range.end});
  return pairs;
}

// {id, startSeconds, endSeconds, durationSeconds} for each kept range.
JsonArray segment_records(const KeptRanges& kept) {
  JsonArray records;
  records.reserve(kept.ranges.size());
  for (std::size_t i = 0; i < kept.ranges.size(); ++i) {
    const KeptRange& range = kept.ranges[i];
    // Ids count the kept ranges from 1, so a range dropped by keep_ranges leaves no gap.
    records.push_back(
        JsonObject{{"id", json_integer(static_cast<long long>(i) + 1)},
                   {"startSeconds", range.start},
                   {"endSeconds", range.end},
                   {"durationSeconds", range.duration}});
  }
  return records;
}

// The whole result document with the two long arrays given.
JsonObject document_frame(const std::string& input_file, const KeptRanges& kept,
                          const AnalysisRange& analysis_range,
                          const JsonObject& work_area_info,
                          const DetectionSettings& settings,
                          const std::optional<AutoTuneResult>& auto_tune_result,
                          JsonArray silence_ranges, JsonArray segments) {
  const std::size_t count = kept.ranges.size();
  const bool starts_with_silence =
      count > 0 &&
      std::fabs(kept.ranges.front().start - analysis_range.start) <= 0.001;
  const std::string message =
      count == 0 ? std::string("No silent ranges detected")
                 : "Silent ranges detected: " + std::to_string(count);

  JsonValue range_duration = rounded_or_null(analysis_range.duration);
  JsonObject analysis_range_info{
      {"startSeconds", rounded(analysis_range.start)},
      {"endSeconds", rounded_or_null(analysis_range.end)},
      {"durationSeconds", range_duration}};

  const JsonValue count_value = json_integer(static_cast<long long>(count));
  JsonObject document;
  document.reserve(13);
  document.push_back({"ok", true});
  document.push_back({"message", message});
  document.push_back({"path", input_file});
  document.push_back({std::string(kSilenceRanges), std::move(silence_ranges)});
  document.push_back({"startsWithSilence", starts_with_silence});
  document.push_back({std::string(kSegments), std::move(segments)});
  document.push_back({"analysisRange", std::move(analysis_range_info)});
  document.push_back({"workArea", work_area_info});
  document.push_back(
      {"summary", JsonObject{{"segmentCount", count_value},
                             {"totalDurationSeconds", rounded(kept.total)},
                             {"analysisDurationSeconds", range_duration}}});
  document.push_back(
      {"stats", JsonObject{{"detectedSilenceCount", count_value}}});
  document.push_back({"options", options_object(settings)});
  JsonArray warnings;
  if (auto_tune_result && auto_tune_result->not_told_apart)
    warnings.emplace_back(kNotToldApartWarning);
  document.push_back({"warnings", std::move(warnings)});
  if (auto_tune_result) {
    document.push_back({"autoTuneResult", auto_tune_object(*auto_tune_result)});
  }
  return document;
}

}  // namespace

JsonValue build_response(
    const std::string& input_file, const std::vector<TimeRange>& silences,
    const AnalysisRange& analysis_range, const JsonObject& work_area_info,
    const DetectionSettings& settings,
    const std::optional<AutoTuneResult>& auto_tune_result) {
  const KeptRanges kept = keep_ranges(silences, analysis_range.start);
  // Both array builders only read `kept`, so the order in which these arguments are evaluated does
  // not matter.
  return document_frame(input_file, kept, analysis_range, work_area_info,
                        settings, auto_tune_result, silence_range_pairs(kept),
                        segment_records(kept));
}

std::string result_document_line(
    const std::string& input_file, const std::vector<TimeRange>& silences,
    const AnalysisRange& analysis_range, const JsonObject& work_area_info,
    const DetectionSettings& settings,
    const std::optional<AutoTuneResult>& auto_tune_result) {
  const KeptRanges kept = keep_ranges(silences, analysis_range.start);
  // The long arrays stay empty in the tree and are written from `kept`.
  const JsonObject frame =
      document_frame(input_file, kept, analysis_range, work_area_info, settings,
                     auto_tune_result, JsonArray{}, JsonArray{});
  std::string line;
  // An estimate that saves regrowing, not a limit: 10 ranges reserve 1024 + 1280 = 2304 bytes, and
  // a longer text still fits.
  line.reserve(1024 + kept.ranges.size() * 128);
  line += '{';
  for (std::size_t m = 0; m < frame.size(); ++m) {
    // The separators ", " and ": " are those of to_json_text, which keeps this line equal to the
    // one document_line gives.
    if (m > 0)
      line += ", ";
    line += '"';
    line += frame[m].name;  // the document's own names: plain ASCII
    line += "\": ";
    if (frame[m].name == kSilenceRanges) {
      // Two ranges come out as [[1.5, 2.0], [3.0, 4.25]], and none as [], just as to_json_text
      // writes an empty array.
      line += '[';
      for (std::size_t i = 0; i < kept.ranges.size(); ++i) {
        line += i == 0 ? "[" : ", [";
        // The same function to_json_text uses for reals, so the digits agree, as do the spellings
        // NaN and Infinity.
        append_json_real(line, kept.ranges[i].start);
        line += ", ";
        append_json_real(line, kept.ranges[i].end);
        line += ']';
      }
      line += ']';
    } else if (frame[m].name == kSegments) {
      line += '[';
      for (std::size_t i = 0; i < kept.ranges.size(); ++i) {
        line += i == 0 ? "{\"id\": " : ", {\"id\": ";
        // Matches the id in segment_records: the index plus 1, as plain decimal digits.
        line += std::to_string(i + 1);
        line += ", \"startSeconds\": ";
        append_json_real(line, kept.ranges[i].start);
        line += ", \"endSeconds\": ";
        append_json_real(line, kept.ranges[i].end);
        line += ", \"durationSeconds\": ";
        append_json_real(line, kept.ranges[i].duration);
        line += '}';
      }
      line += ']';
    } else {
      // Every other member, echoed request values included, goes through the general writer, which
      // throws when a text is not valid UTF-8. The partly built line is then discarded and the
      // caller gets none of it.
      line += to_json_text(frame[m].value);
    }
  }
  line += '}';
  line += standard_line_end();
  return line;
}

JsonValue failure_document(std::string_view message) {
  // The message is copied into the document, so the view need not outlive this call.
  return JsonObject{{"ok", false}, {"message", std::string(message)}};
}

std::string document_line(const JsonValue& document) {
  std::string line = to_json_text(document);
  line += standard_line_end();
  return line;
}

void write_document(const JsonValue& document) {
  write_standard_output(document_line(document));
}

}  // namespace qs
