/*
 * Follows a request from its JSON text to the settled Request. parse_payload splits the text into
 * the request object and its options, normalize_request reads these into settings, analysis range,
 * work area and ffmpeg hint, and hint_path then decides whether the hint is a path. Most tests
 * wrap a JSON fragment in the group it belongs to, run it through ReadRequest and compare test
 * texts, so that signed zeros, NaN and member order count. Unusable input falls back to defaults,
 * while an integer too large for a double raises an error where a number is needed.
 */
#include "request/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json_test_text.h"

namespace qs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Hands over a temporary Payload, so tests using this helper take the route that moves values out.
// The route for a payload that is only lent is compared with it in
// MovedPayloadGivesTheSameRequest.
Request ReadRequest(std::string_view payload) {
  return normalize_request(parse_payload(std::string(payload)));
}

// Reals by their test text, so that -0.0 differs from 0.0 and nan equals nan.
std::string Real(double x) {
  return test_text(JsonValue(x));
}
// An absent value gets a word of its own, which keeps it apart from 0.0 and from nan in the
// comparisons.
std::string Real(std::optional<double> x) {
  return x ? Real(*x) : "absent";
}

// Members appear in the order the object holds them, so comparing two texts also compares member
// order.
std::string Text(const JsonObject& object) {
  return test_text(JsonValue(object));
}

// Compared as a whole, so order and kinds matter: the two ends are null, but the duration is the
// integer 0, not null and not 0.0.
const std::string kDefaultWorkArea =
    R"({"enabled":false,"hasRange":false,"startSeconds":null,"endSeconds":null,)"
    R"("durationSeconds":0})";

// Whatever is not exactly one well-formed JSON object gives an empty payload without an error.
// Nothing is salvaged: the row with a trailing comma holds a complete options object, and still
// its minSilenceMs of 500 is lost.
TEST(ParsePayload, UnusableTextGivesEmptyPayload) {
  // Besides other JSON kinds, the rows cover a byte order mark before the object, text after it,
  // single quotes and a byte that is not UTF-8. The last row opens 100,000 arrays, which could
  // exhaust the stack of a parser that recursed for each bracket without a limit.
  const std::optional<std::string> cases[] = {
      std::nullopt,
      "",
      " ",
      "[]",
      "5",
      R"("x")",
      "null",
      "true",
      "{",
      R"({"options":{})",
      "\xEF\xBB\xBF{}",
      R"({"options":{"minSilenceMs":500},})",
      R"({"a":1} x)",
      "{'a':1}",
      "{\"a\":\"\xFF\"}",
      std::string(100'000, '[') + "{}"};
  for (const std::optional<std::string>& text : cases) {
    // Cuts the trace to 40 characters, since the deeply nested row is over 100,000 long.
    SCOPED_TRACE(text ? test_text(JsonValue(text->substr(0, 40))) : "absent");
    const Payload payload = parse_payload(text);
    EXPECT_TRUE(payload.payload.empty());
    EXPECT_TRUE(payload.options.empty());
  }
}

// An options object moves out of the request; a member of any other kind
// stays where it is and leaves the options empty.
TEST(ParsePayload, OptionsOnlyFromAnObject) {
  struct Case {
    std::string_view text;
    std::string_view payload;
    std::string_view options;
  };
  // The first row shows that taking the options out leaves the members around them, a and z, in
  // order. In the last row the later of two members with the same name wins: the empty array is
  // replaced by {"a":1}, which then moves to the options, so neither remains in the payload and
  // only x is left.
  const Case cases[] = {
      {.text = R"({"a":1,"options":{"b":1,"a":[2.0]},"z":null})",
       .payload = R"({"a":1,"z":null})",
       .options = R"({"b":1,"a":[2.0]})"},
      {.text = R"({"options":{}})", .payload = "{}", .options = "{}"},
      {.text = R"({"options":[1]})",
       .payload = R"({"options":[1]})",
       .options = "{}"},
      {.text = R"({"options":"x"})",
       .payload = R"({"options":"x"})",
       .options = "{}"},
      {.text = R"({"options":null})",
       .payload = R"({"options":null})",
       .options = "{}"},
      {.text = R"({"other":1})", .payload = R"({"other":1})", .options = "{}"},
      {.text = R"({"options":[],"x":0,"options":{"a":1}})",
       .payload = R"({"x":0})",
       .options = R"({"a":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Payload payload = parse_payload(std::string(c.text));
    EXPECT_EQ(Text(payload.payload), c.payload);
    EXPECT_EQ(Text(payload.options), c.options);
  }
}

// Handing the payload over moves the echoed values instead of copying
// them; the request is the same either way, and a payload that is only lent
// stays as it was.
TEST(NormalizeRequest, MovedPayloadGivesTheSameRequest) {
  // Flattens the fields that the payload below sets, plus min_silence_ms as one that stays at its
  // default, into a single string. A field left out here is not compared between the two routes.
  const auto text_of = [](const Request& r) {
    return Real(r.settings.threshold_db) + Real(r.settings.min_silence_ms) +
           test_text(r.settings.detector_mode) +
           std::to_string(r.settings.max_logging) +
           Real(r.analysis_range.start) + Real(r.analysis_range.end) +
           Text(r.work_area_info) +
           (r.ffmpeg_hint ? test_text(*r.ffmpeg_hint) : "absent");
  };
  // The work area holds a string, an array and an object where seconds would be expected. Such
  // values are echoed as they are and own memory, so they would show a value lost or emptied by a
  // wrong move.
  const std::string text =
      R"({"options":{"thresholdDb":-41.5,"detectorMode":{"m":["a",1,2.5]},)"
      R"("maxLogging":"on"},"analysisRange":{"startSeconds":3.5,"endSeconds":9.0},)"
      R"("workArea":{"enabled":true,"startSeconds":"12","endSeconds":[1],)"
      R"("durationSeconds":{"d":null}},"ffmpegPath":"/opt/ff/ffmpeg"})";
  const Payload lent = parse_payload(text);
  // Taken before the call: it is the reference that shows whether normalize_request changed the
  // payload it was lent.
  const std::string lent_before = Text(lent.payload) + Text(lent.options);
  const Request from_lent = normalize_request(lent);
  EXPECT_EQ(Text(lent.payload) + Text(lent.options), lent_before);

  // Here the payload is a temporary, so its values may be moved out instead of copied.
  const Request from_moved = normalize_request(parse_payload(text));
  EXPECT_EQ(text_of(from_moved), text_of(from_lent));
  // Comparing the two requests alone would also pass if both had lost the echoed values, so they
  // are checked against literal texts as well.
  EXPECT_EQ(test_text(from_moved.settings.detector_mode),
            R"({"m":["a",1,2.5]})");
  EXPECT_EQ(Text(from_moved.work_area_info),
            R"({"enabled":true,"hasRange":false,"startSeconds":"12",)"
            R"("endSeconds":[1],"durationSeconds":{"d":null}})");
}

// Two of the texts are unusable and two are valid but empty; all four must end in the same
// defaults. A changed default has to be changed here, and the 300.0 and -30.0 recur as fallbacks
// in the numeric table below.
TEST(NormalizeRequest, EmptyPayloadKeepsEveryDefault) {
  for (const std::string_view text : {"", "[]", "{}", R"({"options":{}})"}) {
    SCOPED_TRACE(text);
    const Request request = ReadRequest(text);
    const DetectionSettings& s = request.settings;
    EXPECT_EQ(Real(s.threshold_db), "-30.0");
    EXPECT_EQ(Real(s.min_silence_ms), "300.0");
    EXPECT_EQ(Real(s.in_padding_ms), "0.0");
    EXPECT_EQ(Real(s.out_padding_ms), "0.0");
    EXPECT_EQ(Real(s.merge_gap_ms), "0.0");
    EXPECT_EQ(Real(s.min_keep_ms), "0.0");
    EXPECT_EQ(test_text(s.detector_mode), R"("silence")");
    EXPECT_FALSE(s.max_logging);
    EXPECT_FALSE(s.auto_tune);
    EXPECT_FALSE(s.use_work_area);
    EXPECT_FALSE(s.audio_only);
    EXPECT_FALSE(s.split_into_windows);
    EXPECT_FALSE(s.progress_events);
    // The start defaults to a number, but end and duration stay absent, so a caller can tell "not
    // given" from zero.
    EXPECT_EQ(Real(request.analysis_range.start), "0.0");
    EXPECT_EQ(Real(request.analysis_range.end), "absent");
    EXPECT_EQ(Real(request.analysis_range.duration), "absent");
    EXPECT_EQ(Text(request.work_area_info), kDefaultWorkArea);
    EXPECT_FALSE(request.ffmpeg_hint.has_value());
  }
}

// Two steps in a fixed order: coercion, which may give the default, then the lower bound. For
// minSilenceMs the text "abc" cannot be coerced and gives 300.0, whereas false becomes 0.0 and is
// then raised to 1.0.
TEST(NormalizeRequest, NumericSettingsAreCoercedThenBounded) {
  struct Case {
    // A pointer to member lets one table serve several settings; each row names the field that its
    // option must reach.
    double DetectionSettings::*setting;
    std::string_view options;
    double want;
  };
  using S = DetectionSettings;
  // NaN compares false with everything, so the bound has to be written to win in that case: NaN
  // gives 1.0 for minSilenceMs and 0.0 for inPaddingMs. It also wins a tie, which turns -0.0 into
  // 0.0 for the paddings. thresholdDb has no bound and therefore keeps NaN, -0.0 and both
  // infinities.
  const Case cases[] = {
      // minSilenceMs: bound 1.0, default 300.0.
      {&S::min_silence_ms, R"({"minSilenceMs":250.5})", 250.5},
      {&S::min_silence_ms, R"({"minSilenceMs":1.0})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":0.5})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":-5.0})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":NaN})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":-Infinity})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":Infinity})", kInf},
      {&S::min_silence_ms, R"({"minSilenceMs":1e400})", kInf},
      {&S::min_silence_ms, R"({"minSilenceMs":null})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":[]})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":{"a":1}})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"abc"})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":""})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":0})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":-5})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"nan"})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"250"})", 250.0},
      {&S::min_silence_ms, R"({"minSilenceMs":true})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":false})", 1.0},
      {&S::min_silence_ms, R"({"minSilenceMs":" \uff12\uff15\uff10 "})", 250.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"\u0661\u0665\u0660"})", 150.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"1_000"})", 1000.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"1__000"})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"\u3000450\u2003"})", 450.0},
      {&S::min_silence_ms, R"({"minSilenceMs":"\u001c450"})", 300.0},
      {&S::min_silence_ms, R"({"minSilenceMs":500,"minSilenceMs":700})", 700.0},
      // The paddings, gap and keep: bound 0.0, default 0.0.
      {&S::in_padding_ms, R"({"inPaddingMs":-0.0})", 0.0},
      {&S::in_padding_ms, R"({"inPaddingMs":Infinity})", kInf},
      {&S::in_padding_ms, R"({"inPaddingMs":NaN})", 0.0},
      {&S::in_padding_ms, R"({"inPaddingMs":"-5"})", 0.0},
      {&S::in_padding_ms, R"({"inPaddingMs":"-0.0"})", 0.0},
      {&S::out_padding_ms, R"({"outPaddingMs":-1.5})", 0.0},
      {&S::out_padding_ms, R"({"outPaddingMs":120.25})", 120.25},
      {&S::out_padding_ms, R"({"outPaddingMs":"  75 "})", 75.0},
      {&S::merge_gap_ms, R"({"mergeGapMs":-Infinity})", 0.0},
      {&S::merge_gap_ms, R"({"mergeGapMs":40})", 40.0},
      {&S::min_keep_ms, R"({"minKeepMs":-0.0})", 0.0},
      {&S::min_keep_ms, R"({"minKeepMs":"1e3"})", 1000.0},
      // thresholdDb: no bound in either direction.
      {&S::threshold_db, R"({"thresholdDb":5.0})", 5.0},
      {&S::threshold_db, R"({"thresholdDb":-100.5})", -100.5},
      {&S::threshold_db, R"({"thresholdDb":-0.0})", -0.0},
      {&S::threshold_db, R"({"thresholdDb":NaN})", kNaN},
      {&S::threshold_db, R"({"thresholdDb":-Infinity})", -kInf},
      {&S::threshold_db, R"({"thresholdDb":Infinity})", kInf},
      {&S::threshold_db, R"({"thresholdDb":"x"})", -30.0},
      {&S::threshold_db, R"({"thresholdDb":5})", 5.0},
      {&S::threshold_db, R"({"thresholdDb":"-inf"})", -kInf},
      {&S::threshold_db, R"({"thresholdDb":"INFINITY"})", kInf},
      {&S::threshold_db, R"({"thresholdDb":"1e400"})", kInf},
      {&S::threshold_db, R"({"thresholdDb":"-1e-400"})", -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Request request =
        ReadRequest(R"({"options":)" + std::string(c.options) + "}");
    EXPECT_EQ(Real(request.settings.*c.setting), Real(c.want));
  }
}

// A large integer that still fits a double is a number like any other.
TEST(NormalizeRequest, LargeIntegerWithinRangeIsRead) {
  // One followed by 300 zeros is 1e300, below the limit near 1.8e308. The 400-digit integer in
  // IntegerTooLargeForADouble is the failing counterpart.
  const std::string digits = "1" + std::string(300, '0');
  const Request request =
      ReadRequest(R"({"options":{"minKeepMs":)" + digits + "}}");
  EXPECT_EQ(Real(request.settings.min_keep_ms), "1e+300");
}

// Flags are read with a fallback of false, so null, numbers, arrays and objects all leave them
// off. Strings are trimmed and compared without regard to case: " on\t" and "YES" switch a flag
// on, "maybe" does not.
TEST(NormalizeRequest, FlagSettings) {
  struct Case {
    bool DetectionSettings::*setting;
    std::string_view options;
    bool want;
  };
  using S = DetectionSettings;
  // The option's name need not resemble the field's: "parallel" sets split_into_windows. Renaming
  // a field must leave the name in the request alone.
  const Case cases[] = {
      {&S::max_logging, R"({"maxLogging":true})", true},
      {&S::max_logging, R"({"maxLogging":false})", false},
      {&S::max_logging, R"({"maxLogging":1})", false},  // numbers are no flags
      {&S::max_logging, R"({"maxLogging":1.0})", false},
      {&S::max_logging, R"({"maxLogging":null})", false},
      {&S::max_logging, R"({"maxLogging":[true]})", false},
      {&S::max_logging, R"({"maxLogging":"YES"})", true},
      {&S::max_logging, R"({"maxLogging":" on\t"})", true},
      {&S::max_logging, R"({"maxLogging":"1"})", true},
      {&S::max_logging, R"({"maxLogging":"maybe"})", false},
      {&S::max_logging, R"({"maxLogging":""})", false},
      {&S::auto_tune, R"({"autoTune":true})", true},
      {&S::auto_tune, R"({"autoTune":"True"})", true},
      {&S::auto_tune, R"({"autoTune":"\u3000yes\u00a0"})", true},
      {&S::auto_tune, R"({"autoTune":"off"})", false},
      {&S::auto_tune, R"({"autoTune":0})", false},
      {&S::use_work_area, R"({"useWorkArea":"on"})", true},
      {&S::use_work_area, R"({"useWorkArea":true})", true},
      {&S::use_work_area, R"({"useWorkArea":{}})", false},
      {&S::audio_only, R"({"audioOnly":true})", true},
      {&S::audio_only, R"({"audioOnly":" Yes "})", true},
      {&S::audio_only, R"({"audioOnly":1})", false},
      {&S::audio_only, R"({"audioonly":true})", false},  // names match exactly
      {&S::split_into_windows, R"({"parallel":"on"})", true},
      {&S::split_into_windows, R"({"parallel":"no"})", false},
      {&S::split_into_windows, R"({"parallel":[true]})", false},
      {&S::progress_events, R"({"progressEvents":"true"})", true},
      {&S::progress_events, R"({"progressEvents":0})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Request request =
        ReadRequest(R"({"options":)" + std::string(c.options) + "}");
    EXPECT_EQ(request.settings.*c.setting, c.want);
  }
}

// Unlike the flags, the method is neither trimmed nor folded to lower case, so "Noise" and "
// noise" both count as unknown. Everything unknown, of whatever kind, becomes kVolume, and the
// result does not tell it apart from an explicit "volume".
TEST(NormalizeRequest, AutoTuneMethodIsNoiseOrSpeechOnlyForThoseExactTexts) {
  using M = AutoTuneMethod;
  // Where the name is given twice, the later member decides: "noise" followed by "speech" gives
  // kSpeech.
  const std::pair<std::string_view, M> cases[] = {
      {R"({})", M::kVolume},
      {R"({"autoTuneMethod":"noise"})", M::kNoise},
      {R"({"autoTuneMethod":"volume"})", M::kVolume},
      {R"({"autoTuneMethod":"Noise"})", M::kVolume},
      {R"({"autoTuneMethod":" noise"})", M::kVolume},
      {R"({"autoTuneMethod":"loud"})", M::kVolume},
      {R"({"autoTuneMethod":null})", M::kVolume},
      {R"({"autoTuneMethod":1})", M::kVolume},
      {R"({"autoTuneMethod":["noise"]})", M::kVolume},
      {R"({"autoTuneMethod":"volume","autoTuneMethod":"noise"})", M::kNoise},
      {R"({"autoTuneMethod":"speech"})", M::kSpeech},
      {R"({"autoTuneMethod":"Speech"})", M::kVolume},
      {R"({"autoTuneMethod":"speech "})", M::kVolume},
      {R"({"autoTuneMethod":"noise","autoTuneMethod":"speech"})", M::kSpeech},
  };
  for (const auto& [options, want] : cases) {
    SCOPED_TRACE(options);
    const Request request =
        ReadRequest(R"({"options":)" + std::string(options) + "}");
    EXPECT_EQ(request.settings.auto_tune_method, want);
    // The method alone switches nothing on.
    EXPECT_FALSE(request.settings.auto_tune);
  }
}

// The value passes through with its kind intact and is not checked against known modes. Only a
// missing member gives "silence"; an explicit null stays null, whereas a numeric setting replaces
// null by its default.
TEST(NormalizeRequest, DetectorModeIsEchoedAsRead) {
  struct Case {
    std::string_view options;
    std::string_view want;
  };
  // Integer 5 and real 5.0 stay distinct, and object members keep their order. The last row holds
  // a lone surrogate, which is no valid character but must survive: U+D800 is kept as the three
  // bytes ED A0 80, which the test text shows as escapes because the wanted text is a raw string.
  const Case cases[] = {
      {.options = "{}", .want = R"("silence")"},
      {.options = R"({"detectorMode":null})", .want = "null"},
      {.options = R"({"detectorMode":"vad"})", .want = R"("vad")"},
      {.options = R"({"detectorMode":""})", .want = R"("")"},
      {.options = R"({"detectorMode":5})", .want = "5"},
      {.options = R"({"detectorMode":5.0})", .want = "5.0"},
      {.options = R"({"detectorMode":false})", .want = "false"},
      {.options = R"({"detectorMode":{"z":1,"a":[2.0,"x",null],"m":{}}})",
       .want = R"({"z":1,"a":[2.0,"x",null],"m":{}})"},
      {.options = R"({"detectorMode":"a","detectorMode":[1]})", .want = "[1]"},
      {.options = R"({"detectorMode":"\ud800"})", .want = R"("\xED\xA0\x80")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Request request =
        ReadRequest(R"({"options":)" + std::string(c.options) + "}");
    EXPECT_EQ(test_text(request.settings.detector_mode), c.want);
  }
}

// Values are coerced but neither bounded nor compared with each other. A start of 10, an end of 5
// and a duration of 30 contradict one another and are still kept, so code that uses the range has
// to cope with that.
TEST(NormalizeRequest, AnalysisRangeIsTakenUnchecked) {
  struct Case {
    std::string_view range;
    double start;
    // Absent unless a row says otherwise, so a row names just the members it expects to be read.
    std::optional<double> end = std::nullopt;
    std::optional<double> duration = std::nullopt;
  };
  // What cannot be coerced falls back per member: start to 0.0, end and duration to absent. NaN,
  // -Infinity and -0.0 do count as numbers and are kept, unlike in the bounded settings, and true
  // becomes 1.0.
  const Case cases[] = {
      {.range = "{}", .start = 0.0},
      {.range = "[1]", .start = 0.0},
      {.range = "null", .start = 0.0},
      {.range =
           R"({"startSeconds":null,"endSeconds":"x","durationSeconds":[]})",
       .start = 0.0},
      {.range =
           R"({"startSeconds":-3.5,"endSeconds":NaN,"durationSeconds":-Infinity})",
       .start = -3.5,
       .end = kNaN,
       .duration = -kInf},
      {.range = R"({"endSeconds":-0.0})", .start = 0.0, .end = -0.0},
      {.range = R"({"startSeconds":"12.5"})", .start = 12.5},
      {.range = R"({"startSeconds":10,"endSeconds":5,"durationSeconds":30})",
       .start = 10.0,
       .end = 5.0,
       .duration = 30.0},
      {.range = R"({"startSeconds":2.0,"durationSeconds":"x"})", .start = 2.0},
      {.range = R"({"durationSeconds":true})", .start = 0.0, .duration = 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Request request =
        ReadRequest(R"({"analysisRange":)" + std::string(c.range) + "}");
    EXPECT_EQ(Real(request.analysis_range.start), Real(c.start));
    EXPECT_EQ(Real(request.analysis_range.end), Real(c.end));
    EXPECT_EQ(Real(request.analysis_range.duration), Real(c.duration));
  }
}

// The result is built in a fixed order of enabled, hasRange, startSeconds, endSeconds and
// durationSeconds, whatever the order in the request, and unknown members such as "other" are
// dropped. The first two are coerced to flags; the three times are echoed without conversion.
TEST(NormalizeRequest, WorkAreaIsEchoedInItsOwnOrder) {
  struct Case {
    std::string_view work_area;
    std::string_view want;
  };
  // A default fills in only for a missing member: an explicit null for durationSeconds stays null
  // instead of becoming 0. The flags follow the usual rule, so " ON " gives true but the integer 1
  // gives false.
  const Case cases[] = {
      {.work_area = "{}", .want = kDefaultWorkArea},
      {.work_area = "[]", .want = kDefaultWorkArea},
      {.work_area = R"("x")", .want = kDefaultWorkArea},
      {.work_area = R"({"durationSeconds":null})",
       .want =
           R"({"enabled":false,"hasRange":false,"startSeconds":null,"endSeconds":null,)"
           R"("durationSeconds":null})"},
      {.work_area = R"({"startSeconds":"abc","enabled":"true","other":1})",
       .want =
           R"({"enabled":true,"hasRange":false,"startSeconds":"abc","endSeconds":null,)"
           R"("durationSeconds":0})"},
      {.work_area =
           R"({"durationSeconds":7.0,"endSeconds":5,"startSeconds":-0.0,"hasRange":" ON ",)"
           R"("enabled":1})",
       .want =
           R"({"enabled":false,"hasRange":true,"startSeconds":-0.0,"endSeconds":5,)"
           R"("durationSeconds":7.0})"},
      {.work_area =
           R"({"startSeconds":[1,{"a":NaN}],"endSeconds":{},"hasRange":true})",
       .want =
           R"({"enabled":false,"hasRange":true,"startSeconds":[1,{"a":nan}],)"
           R"("endSeconds":{},"durationSeconds":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work_area);
    const Request request =
        ReadRequest(R"({"workArea":)" + std::string(c.work_area) + "}");
    EXPECT_EQ(Text(request.work_area_info), c.want);
  }
}

// Each group is read on its own: an unusable group keeps its defaults and
// leaves the others alone.
TEST(NormalizeRequest, GroupsAreReadIndependently) {
  // The options are an array here, so the settings keep their defaults, while the range, the work
  // area and the hint are still read from the same request.
  const Request request =
      ReadRequest(R"({"options":[1],"analysisRange":{"startSeconds":4.5},)"
                  R"("workArea":{"enabled":true},"ffmpegPath":"/opt/ff"})");
  EXPECT_EQ(Real(request.settings.min_silence_ms), "300.0");
  EXPECT_EQ(test_text(request.settings.detector_mode), R"("silence")");
  EXPECT_EQ(Real(request.analysis_range.start), "4.5");
  EXPECT_EQ(
      Text(request.work_area_info),
      R"({"enabled":true,"hasRange":false,"startSeconds":null,"endSeconds":null,)"
      R"("durationSeconds":0})");
  ASSERT_TRUE(request.ffmpeg_hint.has_value());
  EXPECT_EQ(test_text(*request.ffmpeg_hint), R"("/opt/ff")");
}

// An integer beyond the doubles cannot be a number: it ends the run where
// it is used as one, and is echoed digit for digit where it is only echoed.
TEST(NormalizeRequest, IntegerTooLargeForADouble) {
  // One followed by 399 zeros is 1e399, far beyond the largest double, near 1.8e308.
  const std::string huge = "1" + std::string(399, '0');
  // One row for each numeric setting and each member of the analysis range, since each is
  // converted on its own. Two rows put a minus sign before the digits to cover the negative side.
  // A new numeric field needs a row here.
  const std::string payloads[] = {
      R"({"options":{"thresholdDb":)" + huge + "}}",
      R"({"options":{"minSilenceMs":-)" + huge + "}}",
      R"({"options":{"inPaddingMs":)" + huge + "}}",
      R"({"options":{"outPaddingMs":)" + huge + "}}",
      R"({"options":{"mergeGapMs":)" + huge + "}}",
      R"({"options":{"minKeepMs":)" + huge + "}}",
      R"({"analysisRange":{"startSeconds":)" + huge + "}}",
      R"({"analysisRange":{"endSeconds":-)" + huge + "}}",
      R"({"analysisRange":{"durationSeconds":)" + huge + "}}",
  };
  for (const std::string& payload : payloads) {
    // Keeps the 400 digits out of the trace; the first 40 characters already show which member the
    // row is about.
    SCOPED_TRACE(payload.substr(0, 40));
    EXPECT_THROW((void)ReadRequest(payload), Error);
  }

  // Only echoed: no failure, every digit kept.
  const Request request = ReadRequest(
      R"({"options":{"detectorMode":)" + huge + R"(,"maxLogging":)" + huge +
      R"(},"workArea":{"startSeconds":)" + huge + R"(,"endSeconds":-)" + huge +
      R"(,"durationSeconds":)" + huge + R"(},"ffmpegPath":)" + huge + "}");
  // These places never need a double: the mode and the work area echo the integer, and the flag
  // ignores numbers. Converting any of them early would turn this request into an error.
  EXPECT_EQ(test_text(request.settings.detector_mode), huge);
  EXPECT_FALSE(request.settings.max_logging);
  EXPECT_EQ(Text(request.work_area_info),
            R"({"enabled":false,"hasRange":false,"startSeconds":)" + huge +
                R"(,"endSeconds":-)" + huge + R"(,"durationSeconds":)" + huge +
                "}");
  // As a hint the integer is simply not a text, so it gives no path instead of an error.
  EXPECT_EQ(hint_path(request.ffmpeg_hint), std::nullopt);
}

// A hint of another kind is ignored, not reported: no row expects an error, and zero, false and
// empty containers end the same way as 1, true and filled ones.
TEST(HintPath, OnlyANonEmptyTextIsAPath) {
  struct Case {
    std::string_view payload;
    std::optional<std::string> want;
  };
  // Texts are taken as they stand, without trimming or tidying: " bin/../ffmpeg " keeps its spaces
  // and its "..". The text "0" is a path although the number 0 is not, so the test is for an empty
  // string and not for a value that looks like zero.
  const Case cases[] = {
      // No hint.
      {.payload = "{}", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":null})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":false})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":0})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":-0})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":0.0})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":-0.0})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":""})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":[]})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":{}})", .want = std::nullopt},
      // Texts, verbatim.
      {.payload = R"({"ffmpegPath":"/opt/ff/ffmpeg"})",
       .want = "/opt/ff/ffmpeg"},
      {.payload = R"({"ffmpegPath":" bin/../ffmpeg "})",
       .want = " bin/../ffmpeg "},
      {.payload = R"({"ffmpegPath":"C:\\Tools\\ffmpeg.exe"})",
       .want = "C:\\Tools\\ffmpeg.exe"},
      {.payload = R"({"ffmpegPath":"0"})", .want = "0"},
      {.payload = R"({"ffmpegPath":"a","ffmpegPath":"b"})", .want = "b"},
      // Other kinds are never a path.
      {.payload = R"({"ffmpegPath":1})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":-2.5})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":NaN})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":true})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":["/opt/ff"]})", .want = std::nullopt},
      {.payload = R"({"ffmpegPath":{"path":"/opt/ff"}})", .want = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // The Request is a temporary that lives until the comparison is finished, so its hint is still
    // there while hint_path reads it.
    EXPECT_EQ(hint_path(ReadRequest(c.payload).ffmpeg_hint), c.want);
  }
  // The absent hint is also passed directly, without a request around it.
  EXPECT_EQ(hint_path(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qs
