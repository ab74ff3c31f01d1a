#include "result/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/writer.h"

namespace qs {
namespace {

// As an analysis start this makes both ends of a moved range NaN. No ordering comparison with NaN
// holds, so a range is kept only if dropping needs a positive "end is not after start" result; a
// keep rule of "end > start" would lose it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As an analysis start this moves both ends of a range to the same infinity, so the range is empty
// and dropped.
constexpr double kInf = std::numeric_limits<double>::infinity();
#ifdef _WIN32
// Matters only where a whole line is compared; the table of cases looks for the final line feed
// alone, which both forms have.
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

struct Case {
  std::string name;
  // Seconds counted from the start of the analysed stretch. The document shows them with
  // range.start added: {4.25, 5.0} with a start of 12.5 becomes [16.75, 17.5].
  std::vector<TimeRange> silences = {};
  AnalysisRange range = {};
  std::optional<AutoTuneResult> auto_tune = std::nullopt;
  std::vector<std::string> want = {};  // pieces the line must hold
};

// Work area and settings stay at their defaults, so a case varies only the path, the ranges and
// the auto-tune record.
std::string line_of(const Case& c, const std::string& path = "in.wav") {
  return document_line(build_response(path, c.silences, c.range,
                                      default_work_area_info(),
                                      DetectionSettings{}, c.auto_tune));
}

TEST(ResultDocument, MovesRoundsAndSumsTheRanges) {
  const Case cases[] = {
      {.name = "no silent range",
       .want =
           {"\"message\": \"No silent ranges detected\"",
            "\"silenceRanges\": [], ", "\"startsWithSilence\": false",
            "\"segments\": [], ",
            "\"summary\": {\"segmentCount\": 0, \"totalDurationSeconds\": 0.0, "
            "\"analysisDurationSeconds\": null}",
            "\"stats\": {\"detectedSilenceCount\": 0}",
            "\"analysisRange\": {\"startSeconds\": 0.0, \"endSeconds\": null, "
            "\"durationSeconds\": null}"}},
      {.name = "a start 1 ms in still starts with silence",
       .silences = {{0.001, 0.5}},
       .want = {"\"startsWithSilence\": true",
                "\"message\": \"Silent ranges detected: 1\""}},
      {.name = "a start 1.1 ms in does not",
       .silences = {{0.0011, 0.5}},
       .want = {"\"startsWithSilence\": false"}},
      {.name = "the first start is tested after its rounding",
       .silences = {{0.0010004, 0.5}},
       .want = {"\"startsWithSilence\": true"}},
      {.name = "against the analysis start as it is, unrounded",
       .silences = {{0.001, 0.5}},
       .range = {.start = -0.0000004},
       .want = {"\"silenceRanges\": [[0.001, 0.5]]",
                "\"startsWithSilence\": false"}},
      {.name = "rounding to 6 places, duration from the unrounded ends",
       .silences = {{1.0000004, 2.0000006}},
       .want = {"\"silenceRanges\": [[1.0, 2.000001]]",
                "{\"id\": 1, \"startSeconds\": 1.0, \"endSeconds\": 2.000001, "
                "\"durationSeconds\": 1.0}"}},
      {.name = "the total sums unrounded durations",
       .silences = {{1.0, 1.1000004}, {2.0, 2.1000004}},
       .want = {"\"durationSeconds\": 0.1}, {\"id\": 2,",
                "\"totalDurationSeconds\": 0.200001"}},
      {.name = "host time",
       .silences = {{0.0, 1.5}, {4.25, 5.0}},
       .range = {.start = 12.5, .end = 22.5, .duration = 10.0},
       .want =
           {"\"silenceRanges\": [[12.5, 14.0], [16.75, 17.5]]",
            "\"startsWithSilence\": true",
            "\"analysisRange\": {\"startSeconds\": 12.5, \"endSeconds\": 22.5, "
            "\"durationSeconds\": 10.0}",
            "\"analysisDurationSeconds\": 10.0}"}},
      {.name = "an infinite start collapses every range",
       .silences = {{1.0, 2.0}},
       .range = {.start = kInf},
       .want = {"\"message\": \"No silent ranges detected\"",
                "\"silenceRanges\": []",
                "\"analysisRange\": {\"startSeconds\": Infinity"}},
      {.name = "a start that is not a number keeps every range",
       .silences = {{1.0, 2.0}, {3.0, 4.0}},
       .range = {.start = kNaN},
       .want = {"\"silenceRanges\": [[NaN, NaN], [NaN, NaN]]",
                "{\"id\": 2, \"startSeconds\": NaN, \"endSeconds\": NaN, "
                "\"durationSeconds\": NaN}",
                "\"startsWithSilence\": false", "\"totalDurationSeconds\": NaN",
                "\"analysisRange\": {\"startSeconds\": NaN"}},
      {.name = "a tiny negative start is a negative zero",
       .silences = {{0.0, 1.0}},
       .range = {.start = -0.0000001},
       .want = {"\"silenceRanges\": [[-0.0, 1.0]]",
                "\"analysisRange\": {\"startSeconds\": -0.0,"}},
      {.name = "a start below 1e-4 in scientific form",
       .silences = {{0.00005, 1.0}},
       .want = {"\"silenceRanges\": [[5e-05, 1.0]]"}},
      {.name = "far offsets where both ends meet on one double",
       .silences = {{0.0, 1.0}, {2.0, 10.0}},
       .range = {.start = 1e16},
       .want = {"\"silenceRanges\": [[1.0000000000000002e+16, "
                "1.000000000000001e+16]]",
                "\"segments\": [{\"id\": 1, \"startSeconds\": "
                "1.0000000000000002e+16,",
                "\"durationSeconds\": 8.0}]", "\"segmentCount\": 1,"}},
      {.name = "the auto-tune record comes last",
       .silences = {{1.0, 2.0}},
       .auto_tune = AutoTuneResult{.measured_mean_db = -44.9,
                                   .applied_threshold_db = -47.35,
                                   .logic = "Low dynamic range detected."},
       .want =
           {"\"warnings\": [], \"autoTuneResult\": {\"measuredMeanDb\": -44.9, "
            "\"appliedThresholdDb\": -47.35, \"logic\": \"Low dynamic range "
            "detected.\"}}"}},
      {.name = "a record whose method could not tell speech from noise warns",
       .auto_tune = AutoTuneResult{.measured_mean_db = -20.0,
                                   .applied_threshold_db = -19.0,
                                   .logic = "x",
                                   .not_told_apart = true},
       .want = {"\"warnings\": [\"Speech and noise could not be told apart; "
                "pauses may be missed\"], \"autoTuneResult\": "
                "{\"measuredMeanDb\": -20.0, \"appliedThresholdDb\": -19.0, "
                "\"logic\": \"x\"}}"}},
      {.name = "a fallback record has a null mean",
       .auto_tune = AutoTuneResult{.applied_threshold_db = -30.0, .logic = "x"},
       .want = {"\"autoTuneResult\": {\"measuredMeanDb\": null, "
                "\"appliedThresholdDb\": -30.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = line_of(c);
    for (const std::string& piece : c.want) {
      EXPECT_NE(line.find(piece), std::string::npos)
          << piece << "\nin " << line;
    }
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Written straight from the ranges, the line is the same to the byte.
    EXPECT_EQ(result_document_line("in.wav", c.silences, c.range,
                                   default_work_area_info(),
                                   DetectionSettings{}, c.auto_tune),
              line);
  }
}

TEST(ResultDocument, HasTwelveMembersOrThirteenWithAutoTune) {
  const JsonValue plain = build_response("a", {}, {}, default_work_area_info(),
                                         DetectionSettings{}, std::nullopt);
  // An empty record is enough to add the thirteenth member: what counts is that the optional holds
  // a value, not what is in it.
  const JsonValue tuned = build_response("a", {}, {}, default_work_area_info(),
                                         DetectionSettings{}, AutoTuneResult{});
  const std::vector<std::string> names = {"ok",
                                          "message",
                                          "path",
                                          "silenceRanges",
                                          "startsWithSilence",
                                          "segments",
                                          "analysisRange",
                                          "workArea",
                                          "summary",
                                          "stats",
                                          "options",
                                          "warnings"};
  // Both sizes are asserted before the loop indexes the members by position.
  ASSERT_EQ(plain.as_object()->size(), 12u);
  ASSERT_EQ(tuned.as_object()->size(), 13u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*plain.as_object())[i].name, names[i]);
    EXPECT_EQ((*tuned.as_object())[i].name, names[i]);
  }
  EXPECT_EQ(tuned.as_object()->back().name, "autoTuneResult");
}

TEST(ResultDocument, PathsKeepTheirCharactersAndBadBytesFailBothWriters) {
  const Case c{.name = "path", .silences = {{1.0, 2.0}}};
  const std::string path =
      "C:\\clips\\Caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5.wav";
  EXPECT_NE(line_of(c, path).find("\"path\": \"C:\\\\clips\\\\Caf\xc3\xa9 "
                                  "\xe6\x97\xa5\xf0\x9f\x8e\xb5.wav\""),
            std::string::npos);
  // Two ways for bytes not to be UTF-8: a lead byte with no continuation byte after it, and a
  // well-formed looking sequence that encodes a surrogate. Both routes must throw instead of
  // writing a line that is not valid JSON text.
  for (const std::string bad : {"caf\xe9.wav", "\xed\xa0\x80.wav"}) {
    EXPECT_THROW(line_of(c, bad), Error);
    EXPECT_THROW(
        result_document_line(bad, c.silences, c.range, default_work_area_info(),
                             DetectionSettings{}, std::nullopt),
        Error);
  }
}

TEST(FailureDocument, CarriesOnlyItsMessage) {
  EXPECT_EQ(document_line(failure_document("FFmpeg not found")),
            "{\"ok\": false, \"message\": \"FFmpeg not found\"}" + kLineEnd);
  // An empty message is still written as a member, not left out.
  EXPECT_EQ(document_line(failure_document("")),
            "{\"ok\": false, \"message\": \"\"}" + kLineEnd);
  EXPECT_EQ(
      document_line(failure_document("a \"b\"\n\x1b")),
      "{\"ok\": false, \"message\": \"a \\\"b\\\"\\n\\u001b\"}" + kLineEnd);
}

// The text of one member of a document.
std::string member_text(const JsonValue& document, std::string_view name) {
  const JsonValue* value = find_member(*document.as_object(), name);
  // The marker for an absent member is not valid JSON, so it cannot be mistaken for the text of a
  // real value.
  return value == nullptr ? "<missing>" : to_json_text(*value);
}

TEST(ResultDocument, AnalysisRangeAndSummaryShareTheRoundedDuration) {
  // The duration deliberately disagrees with the ends, which are about 1.23 s apart. Seeing 30.0
  // in both members shows that it is taken from the range and not worked out again from start and
  // end.
  const AnalysisRange range{
      .start = -0.0000001, .end = 1.23456789, .duration = 30.0000004};
  const JsonValue document =
      build_response("a", {}, range, default_work_area_info(),
                     DetectionSettings{}, std::nullopt);
  EXPECT_EQ(
      member_text(document, "analysisRange"),
      R"({"startSeconds": -0.0, "endSeconds": 1.234568, "durationSeconds": 30.0})");
  EXPECT_EQ(
      member_text(document, "summary"),
      R"({"segmentCount": 0, "totalDurationSeconds": 0.0, "analysisDurationSeconds": 30.0})");
}

TEST(ResultDocument, OptionsShowTheSettingsInForceUnrounded) {
  DetectionSettings settings;
  // Rounding to six places would turn this into -47.35; options must keep every digit, unlike the
  // times in the same document.
  settings.threshold_db = -47.349999999999994;
  settings.min_silence_ms = 350.0;
  settings.in_padding_ms = 120.0;
  settings.out_padding_ms = 220.0;
  settings.merge_gap_ms = kInf;
  settings.min_keep_ms = 1000.0;
  // The mode may be any JSON value and is echoed as given: "b" stays ahead of "a", and the integer
  // 5 keeps its form beside the double 1000.0.
  settings.detector_mode = JsonObject{{"b", json_integer(5)}, {"a", 1000.0}};
  settings.max_logging = true;
  // The two flags are echoed from the settings alone: the work area passed below is the default,
  // disabled one, and there is no auto-tune record.
  settings.use_work_area = true;
  settings.auto_tune = true;
  const JsonValue document = build_response(
      "a", {}, {}, default_work_area_info(), settings, std::nullopt);
  EXPECT_EQ(
      member_text(document, "options"),
      R"({"thresholdDb": -47.349999999999994, "minSilenceMs": 350.0, )"
      R"("inPaddingMs": 120.0, "outPaddingMs": 220.0, "mergeGapMs": Infinity, )"
      R"("minKeepMs": 1000.0, "detectorMode": {"b": 5, "a": 1000.0}, )"
      R"("maxLogging": true, "useWorkArea": true, "autoTune": true})");
}

}  // namespace
}  // namespace qs
