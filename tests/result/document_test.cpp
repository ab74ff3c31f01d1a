#include "result/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"

namespace qs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// The text of one member of the document.
std::string member_text(const JsonValue& document, std::string_view name) {
  const JsonValue* value = find_member(*document.as_object(), name);
  return value == nullptr ? "<missing>" : to_json_text(*value);
}

// An analysis range with only its start known.
AnalysisRange starting_at(double start) {
  AnalysisRange range;
  range.start = start;
  return range;
}

JsonValue response(const std::vector<TimeRange>& silences,
                   const AnalysisRange& range = {},
                   const DetectionSettings& settings = {},
                   const std::optional<AutoTuneResult>& auto_tune = {},
                   const std::string& path = "in.wav") {
  return build_response(path, silences, range, default_work_area_info(),
                        settings, auto_tune);
}

TEST(BuildResponse, WritesTheHostExampleByteForByte) {
  const AnalysisRange range{.start = 12.5, .end = 22.5, .duration = 10.0};
  EXPECT_EQ(
      document_line(response({{0.0, 1.5}, {4.25, 5.0}}, range, {}, {},
                             "C:\\clips\\take1.wav")),
      R"({"ok": true, "message": "Silent ranges detected: 2", )"
      R"("path": "C:\\clips\\take1.wav", )"
      R"("silenceRanges": [[12.5, 14.0], [16.75, 17.5]], )"
      R"("startsWithSilence": true, "segments": [{"id": 1, )"
      R"("startSeconds": 12.5, "endSeconds": 14.0, "durationSeconds": 1.5}, )"
      R"({"id": 2, "startSeconds": 16.75, "endSeconds": 17.5, )"
      R"("durationSeconds": 0.75}], "analysisRange": {"startSeconds": 12.5, )"
      R"("endSeconds": 22.5, "durationSeconds": 10.0}, "workArea": )"
      R"({"enabled": false, "hasRange": false, "startSeconds": null, )"
      R"("endSeconds": null, "durationSeconds": 0}, "summary": )"
      R"({"segmentCount": 2, "totalDurationSeconds": 2.25, )"
      R"("analysisDurationSeconds": 10.0}, "stats": )"
      R"({"detectedSilenceCount": 2}, "options": {"thresholdDb": -30.0, )"
      R"("minSilenceMs": 300.0, "inPaddingMs": 0.0, "outPaddingMs": 0.0, )"
      R"("mergeGapMs": 0.0, "minKeepMs": 0.0, "detectorMode": "silence", )"
      R"("maxLogging": false, "useWorkArea": false, "autoTune": false}, )"
      R"("warnings": []})" +
          std::string(kLineEnd));
}

TEST(BuildResponse, EmptyListAndSingleRangeMessages) {
  const JsonValue none = response({});
  EXPECT_EQ(member_text(none, "message"), "\"No silent ranges detected\"");
  EXPECT_EQ(member_text(none, "silenceRanges"), "[]");
  EXPECT_EQ(member_text(none, "segments"), "[]");
  EXPECT_EQ(member_text(none, "startsWithSilence"), "false");
  EXPECT_EQ(member_text(none, "summary"),
            R"({"segmentCount": 0, "totalDurationSeconds": 0.0, )"
            R"("analysisDurationSeconds": null})");
  EXPECT_EQ(member_text(none, "stats"), R"({"detectedSilenceCount": 0})");
  EXPECT_EQ(member_text(none, "analysisRange"),
            R"({"startSeconds": 0.0, "endSeconds": null, )"
            R"("durationSeconds": null})");

  EXPECT_EQ(member_text(response({{2.0, 3.0}}), "message"),
            "\"Silent ranges detected: 1\"");
}

TEST(BuildResponse, StartsWithSilenceWithinOneMillisecond) {
  struct Case {
    double analysis_start;
    double first_start;  // local time
    bool want;
  };
  const Case cases[] = {
      {0.0, 0.0, true},
      {0.0, 0.001, true},
      {0.0, 0.0011, false},
      // The pair's start is compared after its rounding to 6 places...
      {0.0, 0.0010004, true},
      // ...against the analysis start as it is, unrounded.
      {-0.0000004, 0.001, false},
      {12.5, 0.001, true},
      {12.5, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.analysis_start) + " + " +
                 std::to_string(c.first_start));
    const JsonValue document = response({{c.first_start, 5.0}, {6.0, 7.0}},
                                        starting_at(c.analysis_start));
    EXPECT_EQ(member_text(document, "startsWithSilence"),
              c.want ? "true" : "false");
  }
}

TEST(BuildSegments, RoundsEachValueFromTheUnroundedOnes) {
  struct Case {
    std::string name;
    std::vector<TimeRange> silences;
    double offset;
    std::string want_ranges;
    std::string want_segments;
    double want_total;  // before its rounding
  };
  const Case cases[] = {
      {"each end rounded on its own, the duration from the unrounded ends",
       {{1.0000004, 2.0000006}},
       0.0,
       "[[1.0, 2.000001]]",
       R"([{"id": 1, "startSeconds": 1.0, "endSeconds": 2.000001, )"
       R"("durationSeconds": 1.0}])",
       2.0000006 - 1.0000004},
      {"the total sums the unrounded durations",
       {{1.0, 1.1000004}, {2.0, 2.1000004}},
       0.0,
       "[[1.0, 1.1], [2.0, 2.1]]",
       R"([{"id": 1, "startSeconds": 1.0, "endSeconds": 1.1, )"
       R"("durationSeconds": 0.1}, {"id": 2, "startSeconds": 2.0, )"
       R"("endSeconds": 2.1, "durationSeconds": 0.1}])",
       (1.1000004 - 1.0) + (2.1000004 - 2.0)},
      {"a start just below zero keeps its sign",
       {{0.0, 1.0}},
       -0.0000001,
       "[[-0.0, 1.0]]",
       R"([{"id": 1, "startSeconds": -0.0, "endSeconds": 1.0, )"
       R"("durationSeconds": 1.0}])",
       1.0},
      {"small values in scientific form",
       {{0.00005, 0.5}},
       0.0,
       "[[5e-05, 0.5]]",
       R"([{"id": 1, "startSeconds": 5e-05, "endSeconds": 0.5, )"
       R"("durationSeconds": 0.49995}])",
       0.5 - 0.00005},
      {"an offset that lands both ends on one double skips the range "
       "and numbers the next one 1",
       {{0.5, 1.0}, {4.0, 8.0}},
       1e16,
       "[[1.0000000000000004e+16, 1.0000000000000008e+16]]",
       R"([{"id": 1, "startSeconds": 1.0000000000000004e+16, )"
       R"("endSeconds": 1.0000000000000008e+16, "durationSeconds": 4.0}])",
       4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Segments built = build_segments(c.silences, c.offset);
    EXPECT_EQ(to_json_text(built.ranges_seconds), c.want_ranges);
    EXPECT_EQ(to_json_text(built.segments), c.want_segments);
    EXPECT_EQ(built.total, c.want_total);
  }
  EXPECT_EQ(
      member_text(response({{1.0, 1.1000004}, {2.0, 2.1000004}}), "summary"),
      R"({"segmentCount": 2, "totalDurationSeconds": 0.200001, )"
      R"("analysisDurationSeconds": null})");
}

TEST(BuildResponse, NonFiniteAnalysisStart) {
  const std::vector<TimeRange> silences = {{0.0, 1.0}, {2.0, 3.0}};
  // Infinity makes every range collapse.
  const JsonValue infinite = response(silences, starting_at(kInf));
  EXPECT_EQ(member_text(infinite, "message"), "\"No silent ranges detected\"");
  EXPECT_EQ(member_text(infinite, "silenceRanges"), "[]");
  EXPECT_EQ(member_text(infinite, "analysisRange"),
            R"({"startSeconds": Infinity, "endSeconds": null, )"
            R"("durationSeconds": null})");

  // Not-a-number keeps every range, and every value it touches is NaN.
  const JsonValue nan = response(silences, starting_at(kNan));
  EXPECT_EQ(member_text(nan, "message"), "\"Silent ranges detected: 2\"");
  EXPECT_EQ(member_text(nan, "silenceRanges"), "[[NaN, NaN], [NaN, NaN]]");
  EXPECT_EQ(member_text(nan, "segments"),
            R"([{"id": 1, "startSeconds": NaN, "endSeconds": NaN, )"
            R"("durationSeconds": NaN}, {"id": 2, "startSeconds": NaN, )"
            R"("endSeconds": NaN, "durationSeconds": NaN}])");
  EXPECT_EQ(member_text(nan, "startsWithSilence"), "false");
  EXPECT_EQ(member_text(nan, "summary"),
            R"({"segmentCount": 2, "totalDurationSeconds": NaN, )"
            R"("analysisDurationSeconds": null})");
  EXPECT_EQ(member_text(nan, "analysisRange"),
            R"({"startSeconds": NaN, "endSeconds": null, )"
            R"("durationSeconds": null})");
}

TEST(BuildResponse, AnalysisRangeAndSummaryShareTheRoundedDuration) {
  const AnalysisRange range{
      .start = -0.0000001, .end = 1.23456789, .duration = 30.0000004};
  const JsonValue document = response({}, range);
  EXPECT_EQ(member_text(document, "analysisRange"),
            R"({"startSeconds": -0.0, "endSeconds": 1.234568, )"
            R"("durationSeconds": 30.0})");
  EXPECT_EQ(member_text(document, "summary"),
            R"({"segmentCount": 0, "totalDurationSeconds": 0.0, )"
            R"("analysisDurationSeconds": 30.0})");
}

TEST(BuildResponse, OptionsShowTheSettingsInForceUnrounded) {
  DetectionSettings settings;
  settings.threshold_db = -47.349999999999994;
  settings.min_silence_ms = 350.0;
  settings.in_padding_ms = 120.0;
  settings.out_padding_ms = 220.0;
  settings.merge_gap_ms = kInf;
  settings.min_keep_ms = 1000.0;
  settings.detector_mode = JsonObject{{"b", json_integer(5)}, {"a", 1000.0}};
  settings.max_logging = true;
  settings.use_work_area = true;
  settings.auto_tune = true;
  const AutoTuneResult record{.measured_mean_db = -44.9,
                              .applied_threshold_db = -47.35,
                              .logic = "Low dynamic range detected."};
  const JsonValue document = response({}, {}, settings, record);
  EXPECT_EQ(member_text(document, "options"),
            R"({"thresholdDb": -47.349999999999994, "minSilenceMs": 350.0, )"
            R"("inPaddingMs": 120.0, "outPaddingMs": 220.0, )"
            R"("mergeGapMs": Infinity, "minKeepMs": 1000.0, )"
            R"("detectorMode": {"b": 5, "a": 1000.0}, "maxLogging": true, )"
            R"("useWorkArea": true, "autoTune": true})");
}

TEST(BuildResponse, AutoTuneRecordIsTheLastOfThirteenMembers) {
  const std::vector<std::string> twelve = {"ok",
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
  struct Case {
    std::optional<AutoTuneResult> record;
    std::string want_last;
  };
  const Case cases[] = {
      {std::nullopt, "[]"},
      {AutoTuneResult{.measured_mean_db = -91.0,
                      .applied_threshold_db = -55.0,
                      .logic = "Low dynamic range detected."},
       R"({"measuredMeanDb": -91.0, "appliedThresholdDb": -55.0, )"
       R"("logic": "Low dynamic range detected."})"},
      {AutoTuneResult{.measured_mean_db = std::nullopt,
                      .applied_threshold_db = -30.0,
                      .logic = "Auto-tune fallback"},
       R"({"measuredMeanDb": null, "appliedThresholdDb": -30.0, )"
       R"("logic": "Auto-tune fallback"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_last);
    const JsonValue document = response({{1.0, 2.0}}, {}, {}, c.record);
    const JsonObject& members = *document.as_object();
    std::vector<std::string> names;
    for (const JsonMember& member : members)
      names.push_back(member.name);
    std::vector<std::string> want = twelve;
    if (c.record)
      want.push_back("autoTuneResult");
    EXPECT_EQ(names, want);
    EXPECT_EQ(to_json_text(members.back().value), c.want_last);
  }
}

TEST(BuildResponse, PathIsWrittenAsGiven) {
  const JsonValue document = response(
      {}, {}, {}, {}, "..\\d\xC3\xA9j\xC3\xA0/\xF0\x9F\x8E\xB5 \"x\".wav");
  EXPECT_EQ(member_text(document, "path"),
            "\"..\\\\d\xC3\xA9j\xC3\xA0/\xF0\x9F\x8E\xB5 \\\"x\\\".wav\"");
}

TEST(FailureDocument, HasOkAndMessageOnly) {
  struct Case {
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {"FFmpeg not found", R"({"ok": false, "message": "FFmpeg not found"})"},
      {"", R"({"ok": false, "message": ""})"},
      {"[Errno 2] No such file: 'C:\\a\n'",
       R"({"ok": false, "message": "[Errno 2] No such file: 'C:\\a\n'"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(document_line(failure_document(c.message)),
              c.want + std::string(kLineEnd));
  }
}

TEST(DocumentLine, RefusesAPathThatIsNotUtf8) {
  EXPECT_THROW((void)document_line(response({}, {}, {}, {}, "caf\xE9.wav")),
               Error);
}

}  // namespace
}  // namespace qs
